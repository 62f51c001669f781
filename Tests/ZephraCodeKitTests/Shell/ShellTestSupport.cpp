#include "ShellTestSupport.h"

#include "ZephraModelKit/Support/UUID.h"

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>
#include <fstream>
#include <sstream>
#include <thread>

namespace zephra::testing {

// The sandbox makes the temporary folders writable, so a scratch folder inside
// one would turn "outside the project" writes into allowed ones. The build
// folder is the usual base; a checkout under /tmp falls back to the home.
std::filesystem::path scratchBase()
{
    auto base = std::filesystem::current_path();
    std::vector<std::string> temporary { "/tmp", "/var/tmp", "/dev/shm" };
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime)
        temporary.emplace_back(runtime);
    for (const auto& folder : temporary) {
        auto text = base.string();
        if (text == folder || text.starts_with(folder + "/")) {
            if (const char* home = std::getenv("HOME"); home && *home && std::filesystem::is_directory(home))
                return std::filesystem::path(home);
        }
    }
    return base;
}

ScratchFolder::ScratchFolder()
    : m_path(scratchBase() / ("shell-scratch-" + UUID::random().upperText()))
{
    std::filesystem::create_directories(m_path);
    m_path = std::filesystem::canonical(m_path);
}

ScratchFolder::~ScratchFolder()
{
    std::error_code ignored;
    std::filesystem::permissions(m_path, std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(m_path, ignored);
}

void writeText(const std::filesystem::path& path, const std::string& text)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

std::string readText(const std::filesystem::path& path)
{
    std::ifstream stream(path, std::ios::binary);
    std::stringstream buffer;
    buffer << stream.rdbuf();
    return buffer.str();
}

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
