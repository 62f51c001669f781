#pragma once

#include "ZephraCodeKit/Processes/SpawnSupport.h"
#include "ZephraModelKit/Support/Channel.h"
#include "ZephraModelKit/Support/TaskScope.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

namespace zephra {

// A long-lived child that we talk to through pipes (an MCP server over
// stdio): its standard output as a stream of lines, its standard input
// written in whole messages, the last 8 KiB of its standard error kept for
// diagnostics. One thread per child, owned by this object, waits on its pipes
// and its process descriptor together.
class SpawnedProcess {
    struct Shared;

public:
    // what() is the whole message.
    class SpawnError : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };

    static constexpr std::size_t stderrTailBytes = 8192;

    // Bounds on what a child may make us hold; 0 is no bound. Past either,
    // the line stream ends with a SpawnError and standard output is no longer
    // read, so a runaway child costs an error instead of our memory.
    struct OutputLimits {
        std::size_t maxLineBytes = 0;
        // Lines received but not yet taken from `lines()`.
        std::size_t maxQueuedBytes = 0;
    };

    // The lines of standard output, without line ends.
    class Lines {
    public:
        // Absent once the output has ended. Throws SpawnError when a limit was
        // passed, CancellationError when `token` fires while waiting.
        std::optional<std::string> next(const std::stop_token& token = {});

    private:
        friend class SpawnedProcess;
        Lines(Channel<std::string> channel, std::shared_ptr<Shared> shared);
        Channel<std::string> m_channel;
        std::shared_ptr<Shared> m_shared;
    };

    // `executable` is a path, or a bare name looked up on the PATH of
    // `environment` (then by the system's own search). Throws SpawnError.
    SpawnedProcess(const std::string& executable, const std::vector<std::string>& arguments,
        const std::filesystem::path& directory, const ProcessEnvironment& environment);
    SpawnedProcess(const std::string& executable, const std::vector<std::string>& arguments,
        const std::filesystem::path& directory, const ProcessEnvironment& environment, OutputLimits limits);
    // Stops the child as terminate() does and returns once it has been reaped
    // (at most the 1.5 s until SIGKILL, plus the kernel's time to deliver it).
    ~SpawnedProcess();
    SpawnedProcess(const SpawnedProcess&) = delete;
    SpawnedProcess& operator=(const SpawnedProcess&) = delete;

    pid_t pid() const { return m_pid; }
    // Ends after the output, once standard error has ended too or a second
    // has passed, so that `stderrTail()` is up to date by then.
    Lines& lines() { return m_lines; }

    // Writes all of `bytes` to the child's standard input. Throws SpawnError.
    // When `token` fires while the child is not reading, throws
    // CancellationError; if part of `bytes` was written by then, standard
    // input is closed, so the child sees its input end rather than a message
    // cut short.
    void write(std::string_view bytes, const std::stop_token& token = {});
    std::string stderrTail() const;
    // Closes standard input, sends SIGTERM to the group and SIGKILL 1.5 s
    // later if the child is still there. Does not wait.
    void terminate();

private:
    using LineChannel = std::pair<ChannelSender<std::string>, Channel<std::string>>;
    SpawnedProcess(LineChannel channel, const std::string& executable, const std::vector<std::string>& arguments,
        const std::filesystem::path& directory, const ProcessEnvironment& environment, OutputLimits limits);
    static void serve(std::shared_ptr<Shared> shared, ChannelSender<std::string> sender, FileDescriptor output,
        FileDescriptor errors, FileDescriptor processFD);

    pid_t m_pid = -1;
    std::shared_ptr<Shared> m_shared;
    Lines m_lines;
    TaskScope m_tasks; // last: its end joins the thread that uses the rest
};

} // namespace zephra
