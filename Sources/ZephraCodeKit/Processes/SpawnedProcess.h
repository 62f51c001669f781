#pragma once

#include "ZephraCodeKit/Processes/SpawnSupport.h"
#include "ZephraModelKit/Support/Channel.h"

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

namespace zephra {

// A long-lived child that we talk to through pipes (an MCP server over
// stdio): its standard output as a stream of lines, its standard input
// written in whole messages, the last 8 KiB of its standard error kept for
// diagnostics. One thread per child waits on its pipes and its process
// descriptor together.
class SpawnedProcess {
public:
    // what() is the whole message.
    class SpawnError : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };

    static constexpr std::size_t stderrTailBytes = 8192;

    // `executable` is a path, or a bare name looked up on the PATH of
    // `environment` (then by the system's own search). Throws SpawnError.
    SpawnedProcess(const std::string& executable, const std::vector<std::string>& arguments,
        const std::filesystem::path& directory, const ProcessEnvironment& environment);
    // Stops the child as terminate() does.
    ~SpawnedProcess();
    SpawnedProcess(const SpawnedProcess&) = delete;
    SpawnedProcess& operator=(const SpawnedProcess&) = delete;

    pid_t pid() const { return m_pid; }
    // The lines of standard output, without line ends; ends after the output.
    Channel<std::string>& lines() { return m_lines; }

    // Writes all of `bytes` to the child's standard input. Throws SpawnError.
    void write(std::string_view bytes);
    std::string stderrTail() const;
    // Closes standard input, sends SIGTERM to the group and SIGKILL 1.5 s
    // later if the child is still there. Does not wait.
    void terminate();

private:
    struct Shared;
    using LineChannel = std::pair<ChannelSender<std::string>, Channel<std::string>>;
    SpawnedProcess(LineChannel channel, const std::string& executable, const std::vector<std::string>& arguments,
        const std::filesystem::path& directory, const ProcessEnvironment& environment);
    static void serve(std::shared_ptr<Shared> shared, ChannelSender<std::string> sender, FileDescriptor output,
        FileDescriptor errors, FileDescriptor processFD);

    pid_t m_pid = -1;
    Channel<std::string> m_lines;
    std::shared_ptr<Shared> m_shared;
};

} // namespace zephra
