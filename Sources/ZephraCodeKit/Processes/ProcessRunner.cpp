#include "ZephraCodeKit/Processes/ProcessRunner.h"

#include "ZephraModelKit/Support/ChildLaunch.h"
#include "ZephraModelKit/Support/Deadline.h"
#include "ZephraModelKit/Support/FileContent.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zephra {

namespace ProcessRunner {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t readBufferSize = 65536;
// Reads per pass, so that a child that writes without pause cannot keep the
// pump from looking at the clock and the cancel flag.
constexpr int readsPerDrain = 16;

ProcessResult launchFailure(std::string message)
{
    ProcessResult result;
    result.output = std::move(message);
    result.exitCode = 127;
    result.launchFailed = true;
    return result;
}

ProcessResult cancelledBeforeStart()
{
    ProcessResult result;
    result.exitCode = 130;
    result.cancelled = true;
    return result;
}

int exitCodeOf(const siginfo_t& info)
{
    if (info.si_code == CLD_EXITED)
        return info.si_status;
    return 128 + info.si_status;
}

// An anonymous in-memory file: no temporary file to leave behind.
FileDescriptor memoryFile(const char* name)
{
    return FileDescriptor(::memfd_create(name, MFD_CLOEXEC));
}

bool writeAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

class Pump {
public:
    Pump(int fd, std::int64_t cap)
        : m_fd(fd)
        , m_cap(cap)
        , m_buffer(readBufferSize)
    {
    }

    // Reads what is waiting, up to a bounded number of reads.
    void drain()
    {
        for (int reads = 0; !m_endOfFile && reads < readsPerDrain; ++reads) {
            ssize_t count = ::read(m_fd, m_buffer.data(), m_buffer.size());
            if (count > 0) {
                keep(static_cast<std::size_t>(count));
            } else if (count == 0) {
                m_endOfFile = true;
            } else if (errno != EINTR) {
                return;
            }
        }
    }

    bool endOfFile() const { return m_endOfFile; }
    bool truncated() const { return m_truncated; }
    std::string takeOutput() { return std::move(m_output); }

private:
    void keep(std::size_t count)
    {
        std::int64_t room = m_cap - static_cast<std::int64_t>(m_output.size());
        if (room >= static_cast<std::int64_t>(count)) {
            m_output.append(m_buffer.data(), count);
            return;
        }
        m_truncated = true;
        if (room > 0)
            m_output.append(m_buffer.data(), static_cast<std::size_t>(room));
    }

    int m_fd;
    std::int64_t m_cap;
    std::vector<char> m_buffer;
    std::string m_output;
    bool m_endOfFile = false;
    bool m_truncated = false;
};

// Waits for the first of: output, the child's exit, the cancel flag, the
// deadline. Without a process descriptor the exit is looked for every 50 ms.
// False when poll() itself failed: nothing can be watched any more.
bool waitForEvent(int readFD, int processFD, int wakeFD, Clock::time_point deadline)
{
    pollfd fds[3];
    nfds_t count = 0;
    if (processFD >= 0)
        fds[count++] = { processFD, POLLIN, 0 };
    if (wakeFD >= 0)
        fds[count++] = { wakeFD, POLLIN, 0 };
    if (readFD >= 0)
        fds[count++] = { readFD, POLLIN, 0 };
    auto remaining = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    long long timeout = std::clamp<long long>(remaining, 0, INT_MAX);
    if (processFD < 0)
        timeout = std::min<long long>(timeout, 50);
    return ::poll(fds, count, static_cast<int>(timeout)) >= 0 || errno == EINTR;
}

bool hasExited(pid_t pid)
{
    siginfo_t info {};
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

int reap(pid_t pid)
{
    siginfo_t info {};
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED) != 0) {
        if (errno != EINTR)
            return 128 + SIGKILL;
    }
    return exitCodeOf(info);
}

} // namespace

Control::Control() = default;

void Control::cancel()
{
    std::lock_guard lock(m_mutex);
    m_flag = true;
    m_wake.signal();
}

bool Control::isCancelled() const
{
    std::lock_guard lock(m_mutex);
    return m_flag;
}

ProcessResult run(const Options& options, std::stop_token token)
{
    if (token.stop_requested())
        return cancelledBeforeStart();
    Control control;
    std::stop_callback onStop(token, [&control] { control.cancel(); });
    return blockingRun(options, control);
}

ProcessResult blockingRun(const Options& options, Control& control)
{
    FileDescriptor input;
    if (options.standardInput) {
        input = memoryFile("zephra-stdin");
        if (!input.valid() || !writeAll(input.get(), *options.standardInput) || ::lseek(input.get(), 0, SEEK_SET) != 0)
            return launchFailure("cannot stage stdin");
    }
    FileDescriptor errors;
    if (options.separateStderr) {
        errors = memoryFile("zephra-stderr");
        if (!errors.valid())
            return launchFailure("cannot stage stderr");
    }

    if (control.isCancelled())
        return cancelledBeforeStart();
    int pipeFDs[2];
    // Both ends close on exec: the child gets its copies through dup2 only.
    if (::pipe2(pipeFDs, O_CLOEXEC) != 0)
        return launchFailure("pipe() failed");
    FileDescriptor readEnd(pipeFDs[0]);
    FileDescriptor writeEnd(pipeFDs[1]);

    ChildLaunchOptions launch;
    launch.executable = options.executable;
    launch.arguments = { options.executable };
    launch.arguments.insert(launch.arguments.end(), options.arguments.begin(), options.arguments.end());
    launch.environment = environmentEntries(options.environment);
    launch.directory = options.directory;
    auto& descriptors = launch.descriptors;
    if (input.valid())
        descriptors.push_back(ChildDescriptor::copy(input.get(), 0));
    else
        descriptors.push_back(ChildDescriptor::opened("/dev/null", O_RDONLY, 0));
    descriptors.push_back(ChildDescriptor::copy(writeEnd.get(), 1));
    if (errors.valid())
        descriptors.push_back(ChildDescriptor::copy(errors.get(), 2));
    else if (options.discardStderr)
        descriptors.push_back(ChildDescriptor::opened("/dev/null", O_WRONLY, 2));
    else
        descriptors.push_back(ChildDescriptor::copy(writeEnd.get(), 2));
    for (const auto& file : options.inheritedFiles)
        descriptors.push_back(ChildDescriptor::opened(file.path, O_RDONLY, file.descriptor));

    auto launched = launchChild(launch);
    writeEnd.reset();
    if (!launched)
        return launchFailure("Failed to start " + options.executable + ": " + SpawnSupport::errorText(launched.error));
    pid_t pid = launched.pid;

    FileDescriptor processFD(SpawnSupport::openProcessDescriptor(pid));
    int flags = ::fcntl(readEnd.get(), F_GETFL);
    // A blocking pipe would hold the run in read() past its deadline and a stop.
    if (flags < 0 || ::fcntl(readEnd.get(), F_SETFL, flags | O_NONBLOCK) < 0) {
        std::string reason = SpawnSupport::errorText(errno);
        ::kill(-pid, SIGKILL);
        reap(pid);
        return launchFailure("Failed to watch " + options.executable + ": " + reason);
    }
    Pump pump(readEnd.get(), options.maxOutputBytes);
    auto deadline = deadlineAfter(options.timeout);

    ProcessResult result;
    bool stopping = false;
    while (true) {
        if (!waitForEvent(pump.endOfFile() ? -1 : readEnd.get(), processFD.get(), control.wakeDescriptor(), deadline)) {
            // Blind, the run would spin: the child is killed and reaped now.
            ::kill(-pid, SIGKILL);
            pump.drain();
            result.exitCode = reap(pid);
            break;
        }
        pump.drain();
        if (hasExited(pid)) {
            result.exitCode = reap(pid);
            pump.drain();
            break;
        }
        if (control.isCancelled() || Clock::now() >= deadline) {
            stopping = true;
            break;
        }
    }

    if (stopping) {
        result.cancelled = control.isCancelled();
        result.timedOut = !result.cancelled;
        if (options.terminateGrace) {
            ::kill(-pid, SIGTERM);
            auto graceDeadline = deadlineAfter(*options.terminateGrace);
            while (!hasExited(pid) && Clock::now() < graceDeadline) {
                // The cancel flag may be set already: leave it out of this wait.
                bool watching = waitForEvent(pump.endOfFile() ? -1 : readEnd.get(), processFD.get(), -1, graceDeadline);
                pump.drain();
                if (!watching)
                    break; // straight to SIGKILL below
            }
        }
        // Also when the leader left during the grace: what it started goes too.
        ::kill(-pid, SIGKILL);
        result.exitCode = reap(pid);
        pump.drain();
    }

    result.truncated = pump.truncated();
    result.output = pump.takeOutput();
    if (errors.valid())
        result.stderrBytes = readWholeFile(errors.get());
    return result;
}

} // namespace ProcessRunner

namespace CommandExecution {

std::optional<CommandOutput> run(const std::string& executable, const std::vector<std::string>& arguments,
    const std::filesystem::path& directory, const ProcessEnvironment& environment, double timeout,
    std::int64_t maxOutputBytes, std::stop_token token)
{
    ProcessRunner::Options options;
    options.executable = executable;
    options.arguments = arguments;
    options.directory = directory;
    options.environment = environment;
    options.timeout = timeout;
    options.maxOutputBytes = maxOutputBytes;
    options.discardStderr = true;
    options.terminateGrace = 0.5;
    auto result = ProcessRunner::run(options, std::move(token));
    if (result.launchFailed)
        return std::nullopt;
    return CommandOutput { result.exitCode, std::move(result.output), result.timedOut, result.truncated,
        result.cancelled };
}

} // namespace CommandExecution

} // namespace zephra
