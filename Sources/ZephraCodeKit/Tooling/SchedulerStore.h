#pragma once

#include "ZephraCodeKit/Tooling/Scheduler.h"

#include <cstdint>
#include <filesystem>
#include <vector>

namespace zephra {

// One project's scheduled prompts in one JSON file, `~/.zephra/scheduled/
// <project key>.json`: pretty printed with sorted keys, moments as seconds
// since 1970, written atomically with mode 0600. A file that does not decode
// is moved aside to "<name>.corrupt" and the project starts empty.
class SchedulerStore {
public:
    struct Contents {
        std::int64_t counter = 0;
        std::vector<Scheduler::Task> tasks;
    };

    explicit SchedulerStore(std::filesystem::path file);

    const std::filesystem::path& file() const { return m_file; }

    // Never fails: no file or an unreadable one gives an empty start, a
    // damaged one is quarantined, and a task whose expression no longer
    // parses is left out.
    Contents load() const;
    // Throws std::system_error (or JSONError) with a description for the user.
    void save(std::int64_t counter, const std::vector<Scheduler::Task>& tasks) const;

private:
    std::filesystem::path m_file;
};

} // namespace zephra
