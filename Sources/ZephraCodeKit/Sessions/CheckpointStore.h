#pragma once

#include "ZephraModelKit/Support/Dates.h"
#include "ZephraModelKit/Support/UUID.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace zephra {

struct CheckpointInfo {
    std::int64_t id = 0;
    std::string label;
    Date created;
    std::vector<std::string> files;
    std::optional<std::int64_t> messageCount;
    bool operator==(const CheckpointInfo&) const = default;
};

struct RewindPreview {
    std::vector<std::string> restored;
    std::vector<std::string> deleted;
    std::vector<std::string> modifiedSince;
    bool operator==(const RewindPreview&) const = default;
};

struct RewindReport {
    std::vector<std::string> restored;
    std::vector<std::string> deleted;
    bool operator==(const RewindReport&) const = default;
};

// Keeps the pre-image of every file a turn changes, so the session's files can
// be taken back to the state they had when an earlier turn began. One store
// per session folder: "manifest.json" plus one blob file per pre-image.
class CheckpointStore {
public:
    struct Snapshot {
        std::string path;                 // absolute, standardised
        std::optional<std::string> blob;  // absent: no file existed before
        std::optional<std::string> after; // digest after the last change, or "absent"
        std::optional<std::uint32_t> mode;
        bool operator==(const Snapshot&) const = default;
    };

    struct Record {
        std::int64_t id = 0;
        std::string label;
        Date created;
        std::vector<Snapshot> snapshots;
        std::optional<std::int64_t> messageCount;
        bool operator==(const Record&) const = default;
    };

    class CheckpointError : public std::runtime_error {
    public:
        enum class Kind { unknown, missingPreImage };
        static CheckpointError unknown(std::int64_t id);
        static CheckpointError missingPreImage(std::string path);
        Kind kind() const { return m_kind; }
        std::int64_t id() const { return m_id; }
        const std::string& path() const { return m_path; }

    private:
        CheckpointError(Kind kind, std::int64_t id, std::string path, const std::string& description);
        Kind m_kind;
        std::int64_t m_id = 0;
        std::string m_path;
    };

    // Creates the folder when missing and reads its manifest; a damaged one is
    // set aside and the store starts empty.
    static std::shared_ptr<CheckpointStore> open(const std::filesystem::path& directory, Clock clock = defaultClock(),
        UUIDSource uuids = defaultUUIDSource());

    std::int64_t begin(std::string label, std::optional<std::int64_t> messageCount);
    // Before a file is changed: keeps its current content once per checkpoint.
    void track(const std::filesystem::path& path);
    // After a file was changed: notes the digest of what is there now.
    void recordChange(const std::filesystem::path& path);
    void forgetMessageCounts();
    std::vector<CheckpointInfo> list() const;
    RewindPreview preview(std::int64_t id) const;
    RewindReport rewind(std::int64_t id);

    const std::filesystem::path& directory() const { return m_directory; }
    std::vector<Record> records() const;

    // "absent", or the lower-case hex SHA-256 of the file's bytes.
    static std::string digest(const std::filesystem::path& path);
    // Absolute and lexically normal, without a trailing slash.
    static std::string standardised(const std::filesystem::path& path);

private:
    CheckpointStore(std::filesystem::path directory, Clock clock, UUIDSource uuids);

    std::int64_t beginLocked(std::string label, std::optional<std::int64_t> messageCount);
    void save() const;
    std::vector<const Snapshot*> chosenSnapshots(std::size_t fromIndex) const;
    std::size_t indexOf(std::int64_t id) const;
    std::filesystem::path blobPath(const std::string& blob) const { return m_directory / "blobs" / blob; }

    std::filesystem::path m_directory;
    Clock m_clock;
    UUIDSource m_uuids;
    mutable std::mutex m_mutex;
    std::vector<Record> m_records;
};

} // namespace zephra
