#pragma once

#include "Peers/ScratchFolder.h"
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

// A minimal environment for children: PATH only.
ProcessEnvironment plainEnvironment();

// True while `pid` names a process that is not a zombie.
bool isAlive(pid_t pid);
// Waits (bounded, at most a few seconds) for `pid` to be gone or a zombie.
bool waitUntilGone(pid_t pid);

} // namespace zephra::testing
