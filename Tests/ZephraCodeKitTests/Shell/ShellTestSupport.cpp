#include "ShellTestSupport.h"

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

namespace zephra::testing {

ProcessEnvironment plainEnvironment()
{
    return { { "PATH", "/usr/local/bin:/usr/bin:/bin" } };
}

bool isAlive(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    if (!stat)
        return false;
    std::string line;
    std::getline(stat, line);
    auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

bool waitUntilGone(pid_t pid)
{
    for (int i = 0; i < 500; ++i) {
        if (!isAlive(pid))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

} // namespace zephra::testing
