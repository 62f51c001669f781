#pragma once

#include "Peers/ScratchFolder.h"
#include "ZephraModelKit/Support/UUID.h"

#include <filesystem>
#include <string>
#include <vector>

namespace zephra::testing {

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
