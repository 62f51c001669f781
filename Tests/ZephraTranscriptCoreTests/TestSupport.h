#pragma once

#include "ZephraModelKit/Support/UUID.h"

#include <filesystem>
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

struct ProgramOutput {
    int status = -1;
    std::string output;
};
// Runs a program found on PATH in `directory`, with git kept inside it.
ProgramOutput runProgram(const std::string& program, const std::vector<std::string>& arguments,
    const std::filesystem::path& directory, const std::string& input = "");

// 00000000-0000-4000-8000-00000000000N style ids, in order.
UUIDSource countingUUIDs();

} // namespace zephra::testing
