#pragma once

#include "ZephraCodeKit/Processes/SpawnSupport.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <stop_token>
#include <string>

namespace zephra {

// A shell command that exited with a status other than 0 or ran past its
// time limit. The output it printed comes with it.
class ShellCommandFailure : public std::runtime_error {
public:
    ShellCommandFailure(std::string output, std::int32_t exitCode, bool timedOut, double timeLimit);
    const std::string& output() const { return m_output; }
    std::int32_t exitCode() const { return m_exitCode; }
    bool timedOut() const { return m_timedOut; }

private:
    std::string m_output;
    std::int32_t m_exitCode;
    bool m_timedOut;
};

// Runs one command text through "/bin/bash -c" and returns what it printed,
// standard error interleaved with standard output, decoded as UTF-8 with
// invalid bytes replaced, untrimmed. Throws ShellCommandFailure when the
// command fails or times out, CancellationError when the token stops it.
using ShellCommandFunction = std::function<std::string(const std::string& command, std::stop_token token)>;

// The runner of the shell blocks of skills: in `directory`, with exactly
// `environment` (nothing added), no standard input, `timeLimit` seconds per
// command and at most 64 MiB of output. Safe to call from any thread,
// concurrently.
ShellCommandFunction shellRunner(std::filesystem::path directory, ProcessEnvironment environment, double timeLimit = 30);

} // namespace zephra
