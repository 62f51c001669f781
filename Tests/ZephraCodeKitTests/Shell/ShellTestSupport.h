#pragma once

#include "ZephraCodeKit/Tooling/ToolOutput.h"
#include "ZephraCodeKit/Processes/SpawnSupport.h"

#include <ostream>

#include <filesystem>
#include <string>
#include <vector>

#include <sys/types.h>

namespace zephra {

inline void PrintTo(const ToolOutput& output, std::ostream* stream)
{
    *stream << (output.isError ? "error: " : "result: ") << output.text;
}

} // namespace zephra

namespace zephra::testing {

// A folder for one test, removed afterwards. Made below the test's working
// folder (the build tree), which is outside every folder a sandboxed command
// may write, so that "outside the project" is really outside.
class ScratchFolder {
public:
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const std::filesystem::path& path() const { return m_path; }
    std::filesystem::path operator/(const std::string& name) const { return m_path / name; }

private:
    std::filesystem::path m_path;
};

// Where scratch folders go: the test's working folder (the build tree), or
// the home folder when that lies in a temporary folder.
std::filesystem::path scratchBase();

void writeText(const std::filesystem::path& path, const std::string& text);
std::string readText(const std::filesystem::path& path);

// A minimal environment for children: PATH only.
ProcessEnvironment plainEnvironment();

// True while `pid` names a process that is not a zombie.
bool isAlive(pid_t pid);
// Waits (bounded, at most a few seconds) for `pid` to be gone or a zombie.
bool waitUntilGone(pid_t pid);

} // namespace zephra::testing
