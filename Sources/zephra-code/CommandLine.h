#pragma once

#include "zephra-code/CLIArguments.h"

#include <filesystem>
#include <map>
#include <string>

namespace zephra {

// The zephra-code program: one action from the arguments, carried out.
namespace CommandLine {

// Exit statuses.
inline constexpr int completed = 0;
inline constexpr int failed = 1;
inline constexpr int usageError = 2;
inline constexpr int interrupted = 130;

int main(int argc, char** argv);

// The user's home folder: $HOME, else the password database's.
std::filesystem::path homeDirectory();

} // namespace CommandLine

} // namespace zephra
