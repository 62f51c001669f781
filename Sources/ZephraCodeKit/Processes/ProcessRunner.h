#pragma once

#include "ZephraCodeKit/Processes/SpawnSupport.h"

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace zephra {

// Everything one finished child produced. Failures are fields, never thrown.
struct ProcessResult {
    // Standard output (and standard error when merged), at most the cap; on a
    // launch failure the reason as text.
    std::string output;
    // Standard error when kept apart, else empty.
    std::string stderrBytes;
    // Exit status; 128 + signal; 127 never started; 130 cancelled before start.
    std::int32_t exitCode = 0;
    bool timedOut = false;
    bool cancelled = false;
    bool truncated = false;
    bool launchFailed = false;
    bool operator==(const ProcessResult&) const = default;
};

// Runs one child to completion: output pumped from a pipe, a deadline and a
// cancel flag watched through poll() on the pipe, a process descriptor and a
// wake-up descriptor, and a stop that signals the child's whole group.
namespace ProcessRunner {

struct Options {
    std::string executable; // absolute path, used as given and as argv[0]
    std::vector<std::string> arguments;
    std::filesystem::path directory;
    ProcessEnvironment environment; // the child's whole environment
    double timeout = 120; // seconds from the spawn
    std::optional<std::string> standardInput; // else /dev/null
    bool separateStderr = false;
    bool discardStderr = false; // only when not separate
    std::int64_t maxOutputBytes = 67108864;
    // SIGTERM and this long before SIGKILL; SIGKILL at once when absent.
    std::optional<double> terminateGrace;
    // Above the standard three descriptors.
    std::vector<InheritedFile> inheritedFiles;
};

// A run's cancel flag, shared by the caller and the worker; once set it stays.
class Control {
public:
    Control();
    void cancel();
    bool isCancelled() const;
    int wakeDescriptor() const { return m_wake.fd(); }

private:
    mutable std::mutex m_mutex;
    bool m_flag = false;
    WakeSignal m_wake;
};

// Blocks until the child has ended; `token` cancels it (the child's group is
// stopped and the result says `cancelled`).
ProcessResult run(const Options& options, std::stop_token token = {});

// The worker itself, for callers that keep their own Control.
ProcessResult blockingRun(const Options& options, Control& control);

} // namespace ProcessRunner

struct CommandOutput {
    std::int32_t status = 0;
    std::string stdoutBytes;
    bool timedOut = false;
    bool truncated = false;
    bool cancelled = false;
    bool operator==(const CommandOutput&) const = default;
};

// The thin runner of the app's git and GitHub readers: standard error
// discarded, a grace of 0.5 s; absent when the program could not be started.
namespace CommandExecution {
std::optional<CommandOutput> run(const std::string& executable, const std::vector<std::string>& arguments,
    const std::filesystem::path& directory, const ProcessEnvironment& environment, double timeout,
    std::int64_t maxOutputBytes, std::stop_token token = {});
}

} // namespace zephra
