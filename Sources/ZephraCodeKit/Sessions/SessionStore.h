#pragma once

#include "ZephraModelKit/Message.h"
#include "ZephraModelKit/Support/Dates.h"
#include "ZephraModelKit/Support/UUID.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace zephra {

// Which version of a session file was read: a later write changes the size,
// the times or (a rewrite) the inode.
struct SessionFileStamp {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = -1;
    std::int64_t modifiedNanoseconds = 0;
    std::int64_t changedNanoseconds = 0;
    bool operator==(const SessionFileStamp&) const = default;
};

struct LoadedSession {
    std::vector<Message> messages;
    std::optional<std::string> title;
    // One text per line that was skipped: "line <n>: invalid entry skipped".
    std::vector<std::string> diagnostics;
    // The file as it was when the load began; not part of the content.
    SessionFileStamp stamp;
    bool operator==(const LoadedSession& other) const
    {
        return messages == other.messages && title == other.title && diagnostics == other.diagnostics;
    }
};

struct SessionSummary {
    std::string id;
    std::string title;
    std::int64_t messageCount = 0;
    Date modified;
    bool operator==(const SessionSummary&) const = default;
};

// The transcripts of all sessions of one project folder: one file
// "<folder>/<id>.jsonl" per session, one JSON entry per line, written compact
// with sorted keys so that every message line ends in `"type":"message"}`
// (the list counts messages by that ending without decoding them).
//
// Writers serialise on one lock per process and on an advisory lock (flock)
// of the session file, so the app and the command line may write one session
// at once. Appends reach the disk before they return; rewrites replace the
// file whole, so readers take no lock and never see half of one. No cache:
// every operation goes to the files.
class SessionStore {
public:
    class StoreError : public std::runtime_error {
    public:
        enum class Kind { notFound };
        static StoreError notFound(std::string id);
        Kind kind() const { return m_kind; }
        const std::string& id() const { return m_id; }
        // The same text for every id.
        std::string userMessage() const;
        bool operator==(const StoreError& other) const { return m_kind == other.m_kind && m_id == other.m_id; }

    private:
        StoreError(Kind kind, std::string id);
        Kind m_kind;
        std::string m_id;
    };

    struct Peek {
        std::optional<std::string> title;
        std::int64_t messageCount = 0;
        std::optional<Message> firstUser;
        bool operator==(const Peek&) const = default;
    };

    SessionStore(const std::filesystem::path& root, const std::filesystem::path& projectPath, Clock clock = defaultClock(),
        UUIDSource uuids = defaultUUIDSource());

    // The folder name of a project: its standardised absolute path with every
    // code point outside [A-Za-z0-9-] replaced by "-".
    static std::string folderName(const std::filesystem::path& projectPath);
    // True for an id that names one plain file: not empty, not "." or "..",
    // without "/" or NUL.
    static bool isValidID(std::string_view id);

    const std::filesystem::path& directory() const { return m_directory; }

    // A new lower-case UUID; writes nothing.
    std::string create() const;
    // Every operation taking an id throws SessionManagementError (invalid id)
    // for an id that is not one plain file name.
    std::filesystem::path fileURL(std::string_view id) const;

    LoadedSession load(std::string_view id) const;
    void append(const std::vector<Message>& messages, std::string_view id);
    // The title line first (when there is a title), then the messages. Lines
    // that did not read are kept in a copy beside the file, named in the
    // returned diagnostics, instead of vanishing with the rewrite.
    std::vector<std::string> rewrite(std::string_view id, const std::vector<Message>& messages);
    // The same after a load of this session: while the file is still the one
    // `loaded` read, its title and unreadable lines are taken from `loaded`
    // (its messages are not used) instead of reading the file again.
    std::vector<std::string> rewrite(std::string_view id, const std::vector<Message>& messages, const LoadedSession& loaded);
    void rename(std::string_view id, std::string_view title);
    void deleteSession(std::string_view id);
    // Newest first.
    std::vector<SessionSummary> list() const;
    std::optional<std::string> latestID() const;
    std::string fork(std::string_view id, std::size_t keepingFirst);

    static Peek peek(std::string_view bytes);

private:
    // Every line decoded; the messages kept only when asked.
    LoadedSession read(std::string_view id, bool keepingMessages) const;
    // Appends encoded lines (each ending in "\n") in one write.
    void write(std::string lines, std::string_view id);
    static std::string derivedTitle(const std::optional<Message>& firstUser);

    std::filesystem::path m_directory;
    Clock m_clock;
    UUIDSource m_uuids;
};

} // namespace zephra
