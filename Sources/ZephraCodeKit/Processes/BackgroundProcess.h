#pragma once

#include "ZephraCodeKit/Processes/SpawnSupport.h"
#include "ZephraModelKit/Support/TaskScope.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace zephra {

// The child of one background job. Its standard output and error go through
// a pipe that our own thread appends to the log file, so that the log can be
// cut while the child writes without losing a byte (see holdLog). The same
// thread waits for the child's exit through its process descriptor.
class BackgroundProcess {
public:
    // Throws BackgroundJobs::JobError (cannotStart). `onExit` runs once, on
    // the process's own thread, after the child has been reaped and what it
    // wrote before its end is in the log. `keepAlive` is released once the
    // child has been reaped, before `onExit`.
    BackgroundProcess(const std::string& executable, const std::vector<std::string>& arguments,
        const std::filesystem::path& directory, const ProcessEnvironment& environment,
        const std::filesystem::path& log, std::function<void()> onExit, std::shared_ptr<const void> keepAlive = {},
        const std::vector<InheritedFile>& inheritedFiles = {});
    // A child not yet reaped gets SIGKILL on its group; returns once it has
    // been reaped (a grandchild that keeps the pipe open is not waited for).
    ~BackgroundProcess();
    BackgroundProcess(const BackgroundProcess&) = delete;
    BackgroundProcess& operator=(const BackgroundProcess&) = delete;

    pid_t pid() const { return m_pid; }
    // The wait status once reaped.
    std::optional<int> rawStatus() const;

    // SIGTERM to the group, SIGKILL after `grace` seconds, then up to 3 s more.
    // Returns when the child has been reaped or the waits are over.
    void terminate(double grace);

    // While held, nothing is appended to the log: the registry cuts it then.
    std::unique_lock<std::mutex> holdLog();

private:
    struct State;
    pid_t m_pid = -1;
    std::shared_ptr<State> m_state;
    TaskScope m_tasks; // last: its end joins the thread that reads the pipe and reaps

};

} // namespace zephra
