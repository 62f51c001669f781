#include "Peers/ThreadCensus.h"

#include <filesystem>
#include <sstream>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace zephra::testing {

namespace {

// The kernel's "exiting" flag (PF_EXITING): set before a thread's joiner is
// woken, while the thread can still be listed until the kernel reaps it.
constexpr unsigned long exitingFlag = 0x4;

bool isExiting(const std::filesystem::path& task)
{
    // A thread that ends meanwhile fails the read (ESRCH): gone counts as exiting.
    int fd = ::open((task / "stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return true;
    char buffer[1024];
    ssize_t length = ::read(fd, buffer, sizeof buffer - 1);
    ::close(fd);
    if (length <= 0)
        return true;
    std::string stat(buffer, static_cast<std::size_t>(length));
    // The name in parentheses may hold anything: the fields follow its last ')'.
    auto end = stat.rfind(')');
    if (end == std::string::npos)
        return true;
    std::istringstream fields(stat.substr(end + 1));
    std::string skipped;
    for (int field = 3; field < 9; ++field)
        fields >> skipped; // state, ppid, pgrp, session, tty_nr, tpgid
    unsigned long flags = 0;
    fields >> flags;
    return (flags & exitingFlag) != 0;
}

} // namespace

std::set<pid_t> threadsOfThisProcess()
{
    std::set<pid_t> threads;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        if (!isExiting(entry.path()))
            threads.insert(static_cast<pid_t>(std::stol(entry.path().filename().string())));
    }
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
