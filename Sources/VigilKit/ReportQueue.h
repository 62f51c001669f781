#pragma once

#include "VigilKit/VigilReport.h"
#include "ZephraModelKit/Support/Dates.h"

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zephra {

// Reports waiting for upload: one JSON file per report in one folder, named
// "<13-digit stamp>-<id>.json", kept within a count and a byte limit by
// deleting the oldest. Every operation takes the queue's lock; nothing throws.
class ReportQueue {
public:
    struct Enqueued {
        bool stored = false;
        int dropped = 0;
        bool operator==(const Enqueued&) const = default;
    };

    ReportQueue(std::filesystem::path directory, std::size_t maxCount, std::uintmax_t maxBytes, Clock clock = defaultClock());

    Enqueued enqueue(const VigilReport& report);
    // The decodable reports, oldest first; files that do not decode are deleted.
    std::vector<VigilReport> pending();
    void remove(const std::string& id);
    void clear();

    const std::filesystem::path& directory() const { return m_directory; }

private:
    struct Entry {
        std::filesystem::path path;
        std::string name; // without ".json"
        std::uintmax_t size = 0;
    };
    std::vector<Entry> files() const;
    std::int64_t nextStamp(const std::vector<Entry>& listed);
    int trim();

    std::mutex m_lock;
    const std::filesystem::path m_directory;
    const std::size_t m_maxCount;
    const std::uintmax_t m_maxBytes;
    Clock m_clock;
    std::optional<std::int64_t> m_lastStamp;
};

} // namespace zephra
