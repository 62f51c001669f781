#include "Peers/ThreadCensus.h"

#include <filesystem>
#include <string>

namespace zephra::testing {

std::set<pid_t> threadsOfThisProcess()
{
    std::set<pid_t> threads;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
        threads.insert(static_cast<pid_t>(std::stol(entry.path().filename().string())));
    return threads;
}

std::size_t threadsAddedSince(const std::set<pid_t>& before, const std::set<pid_t>& now)
{
    std::size_t added = 0;
    for (pid_t thread : now)
        added += before.count(thread) == 0;
    return added;
}

} // namespace zephra::testing
