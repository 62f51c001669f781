#pragma once

#include "Peers/ScratchFolder.h"

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace zephra::testing {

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
