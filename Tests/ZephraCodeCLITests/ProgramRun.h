#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace zephra::testing {

// A folder for one test below the working folder (the build tree), removed
// afterwards.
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

void writeText(const std::filesystem::path& path, const std::string& text);
std::string readText(const std::filesystem::path& path);

struct ProgramResult {
    int status = -1; // the exit status, or 128 + the signal that ended it
    std::string out;
    std::string err;
};

// Runs zephra-code with exactly the given environment (PATH is added from
// ours when missing) in `directory`, feeding it `input`. A run that hangs is
// killed after a generous bound and fails the test.
ProgramResult runProgram(const std::string& program, const std::vector<std::string>& arguments,
    std::map<std::string, std::string> environment, const std::filesystem::path& directory, const std::string& input = "");
ProgramResult runZephraCode(const std::vector<std::string>& arguments, std::map<std::string, std::string> environment,
    const std::filesystem::path& directory, const std::string& input = "");

} // namespace zephra::testing
