#include "Peers/ScratchFolder.h"

#include "ZephraModelKit/Support/UUID.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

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
    : m_path(scratchBase() / ("test-scratch-" + UUID::random().upperText()))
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

} // namespace zephra::testing
