#pragma once

#include <sys/resource.h>

#include <fstream>
#include <string>

namespace zephra::benchmarks {

// This process's resident set now, in KiB (the "VmRSS" line of
// /proc/self/status); -1 when it cannot be read.
inline long residentKilobytes()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    }
    return -1;
}

// The largest resident set this process has had, in KiB.
inline long peakKiB()
{
    rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

} // namespace zephra::benchmarks
