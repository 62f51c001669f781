#pragma once

#include "ZephraModelKit/JSONValue.h"
#include "ZephraModelKit/Support/Dates.h"
#include "ZephraSync/ChatEntry.h"
#include "ZephraSync/ChatLibrary.h"

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace zephra {

// One account's chats on disk: "index.json", a snapshot "<id>.json" and an
// append-only log "<id>.log" per chat. Main thread only. Problems go to the
// reporter as texts; no operation throws.
//
// Files are private to the user (folder 0700, files 0600). Every write takes
// an exclusive flock on the folder, and the index is re-read under that lock
// when its bytes are not the ones this store last saw, so a second instance on the same folder
// cannot lose the first one's rows.
class ChatLocalStore {
public:
    struct Row {
        std::string id;
        std::string title;
        Date updatedAt;
        std::int64_t pending = 0;
        bool operator==(const Row&) const = default;
        JSONValue json() const;
        static Row fromJSON(const JSONValue& value); // throws JSONError
    };

    struct Stored {
        std::string id;
        std::string title;
        Date updatedAt;
        std::vector<ChatEntry> entries;
        std::vector<std::string> pending;
        std::optional<std::string> generation;
        bool operator==(const Stored&) const = default;
        JSONValue json() const;
        static Stored fromJSON(const JSONValue& value); // throws JSONError
    };

    struct LogRecord {
        std::string generation;
        std::string title;
        Date updatedAt;
        std::vector<ChatEntry> added;
        std::vector<std::string> pending;
        bool operator==(const LogRecord&) const = default;
        JSONValue json() const;
        static LogRecord fromJSON(const JSONValue& value); // throws JSONError
    };

    // A lane write that failed and when it may be tried again; kept across
    // restarts so the back-off is not forgotten.
    struct RetrySchedule {
        Date at;
        double delay = 0;
        bool operator==(const RetrySchedule&) const = default;
    };

    using Reporter = std::function<void(const std::string&)>;

    ChatLocalStore(std::filesystem::path folder, Reporter report);

    const std::filesystem::path& folder() const { return m_folder; }
    const std::vector<Row>& rows() const { return m_rows; }
    std::int64_t pending(const std::string& id) const;
    std::optional<Stored> conversation(const std::string& id);
    void save(const std::string& id, const std::string& title, Date updatedAt, const std::vector<ChatEntry>& entries,
        const std::vector<std::string>& pending);
    void note(const ChatSummary& summary);
    void rename(const std::string& id, const std::string& title);
    void remove(const std::string& id);

    // Chats deleted here. A mark outlives every older view of the chat: no
    // save, note or merge brings a marked chat back. `laneOwed` says the
    // synced lanes have not been deleted yet.
    bool isDeleted(const std::string& id) const { return m_deleted.contains(id); }
    void markDeleted(const std::string& id, bool laneOwed);
    std::vector<std::string> owedLaneDeletes() const;

    std::optional<RetrySchedule> retrySchedule(const std::string& id) const;
    void setRetrySchedule(const std::string& id, std::optional<RetrySchedule> schedule);

    static bool isFileName(std::string_view text);
    // The whole log text split at line feeds; nothing for a piece that does
    // not decode.
    static std::vector<std::optional<LogRecord>> splitLog(std::string_view text);
    static JSONValue entryJSON(const ChatEntry& entry);
    static ChatEntry entryFromJSON(const JSONValue& value); // throws JSONError

    static constexpr std::size_t maxLogRecords = 64;
    static constexpr std::int64_t minLogBytesLimit = 262144;

private:
    struct FileStamp {
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        std::int64_t size = -1;
        std::int64_t modified = 0;
        bool operator==(const FileStamp&) const = default;
    };
    struct Saved {
        std::string generation;
        std::string title;
        Date updatedAt;
        std::vector<std::string> entryIDs;
        std::vector<std::string> pending;
        std::int64_t snapshotBytes = 0;
        std::size_t logRecords = 0;
        std::int64_t logBytes = 0;
        FileStamp snapshot; // the file as this store read or wrote it
    };
    class FolderLock;

    std::vector<Row> readIndex();
    std::vector<Row> rebuiltIndex();
    void reconcile();
    std::optional<Stored> load(const std::string& id, bool tracking);
    bool append(const LogRecord& record, const std::string& id);
    void compact(const std::string& id, const std::string& title, Date updatedAt, const std::vector<ChatEntry>& entries,
        const std::vector<std::string>& pending);
    void upsert(const Row& row);
    void changeIndex(const std::function<void(std::vector<Row>&)>& change);
    void writeIndex();
    std::optional<std::int64_t> write(const std::string& bytes, const std::filesystem::path& path);
    bool ensureFolder();
    bool onDiskMatches(const std::string& id, const Saved& saved) const;
    FileStamp stamp(const std::filesystem::path& path) const;
    void readMarks();
    void readMarks(std::map<std::string, bool>& deleted, std::map<std::string, RetrySchedule>& retries);
    void writeMarks();
    void setAside(const std::filesystem::path& path);

    std::filesystem::path m_folder;
    Reporter m_report;
    std::vector<Row> m_rows;
    std::map<std::string, Saved> m_saved;
    FileStamp m_indexStamp;
    std::string m_indexBytes; // as this store last read or wrote it
    std::map<std::string, bool> m_deleted;
    std::map<std::string, RetrySchedule> m_retries;
    int m_lockDepth = 0;
};

} // namespace zephra
