#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace zephra::testing {

// A program run by a test, stopped when the object goes away: SIGTERM first,
// SIGKILL when it does not end within a few seconds. Its standard output and
// error go to one log file so a failing test can show them.
class ChildProcess {
public:
    // `program` is looked up in PATH. `environment` entries ("NAME=value") are
    // added to this process's environment, replacing ones of the same name.
    // Throws std::runtime_error when the program cannot be started.
    ChildProcess(std::string program, std::vector<std::string> arguments, std::vector<std::string> environment = {},
        std::filesystem::path workingDirectory = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return m_pid; }
    // False once the program has ended; its exit status is then known.
    bool isRunning();
    std::optional<int> exitStatus() const { return m_exitStatus; }
    // Everything the program wrote so far.
    std::string output() const;
    void stop();

private:
    pid_t m_pid = -1;
    std::optional<int> m_exitStatus;
    std::filesystem::path m_logPath;
};

} // namespace zephra::testing
