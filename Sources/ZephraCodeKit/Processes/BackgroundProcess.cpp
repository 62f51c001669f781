#include "ZephraCodeKit/Processes/BackgroundProcess.h"

#include "ZephraCodeKit/Processes/BackgroundJobs.h"
#include "ZephraModelKit/Support/ChildLaunch.h"
#include "ZephraModelKit/Support/Deadline.h"
#include "ZephraModelKit/Support/FileDescriptor.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zephra {

namespace {

// Reads per pass: a child that writes without pause must not starve the
// exit check, nor a grandchild that keeps writing the final drain.
constexpr int readsPerPass = 64;
constexpr auto lastWait = std::chrono::seconds(3);

} // namespace

struct BackgroundProcess::State {
    pid_t pid = -1;
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<int> raw;
    bool leaderExited = false;
    bool stopping = false;
    bool released = false;
    WakeSignal wake;

    std::mutex logMutex;
    FileDescriptor log;

    // Appends what the pipe holds to the log; false at the end of output.
    bool pump(int pipe, std::vector<char>& buffer)
    {
        for (int reads = 0; reads < readsPerPass; ++reads) {
            ssize_t count = ::read(pipe, buffer.data(), buffer.size());
            if (count == 0)
                return false;
            if (count < 0) {
                if (errno == EINTR)
                    continue;
                return errno == EAGAIN;
            }
            std::lock_guard lock(logMutex);
            // A full disk loses output, never blocks the child.
            writeAll(log.get(), std::string_view(buffer.data(), static_cast<std::size_t>(count)));
        }
        return true;
    }
};

BackgroundProcess::BackgroundProcess(const std::string& executable, const std::vector<std::string>& arguments,
    const std::filesystem::path& directory, const ProcessEnvironment& environment, const std::filesystem::path& log,
    std::function<void()> onExit, std::shared_ptr<const void> keepAlive,
    const std::vector<InheritedFile>& inheritedFiles)
    : m_state(std::make_shared<State>())
{
    m_state->log.reset(::open(log.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
    if (!m_state->log.valid())
        throw BackgroundJobs::JobError::cannotStart("cannot open the log file: " + SpawnSupport::errorText(errno));
    int pipeFDs[2];
    if (::pipe2(pipeFDs, O_CLOEXEC) != 0)
        throw BackgroundJobs::JobError::cannotStart("cannot start " + executable + ": " + SpawnSupport::errorText(errno));
    FileDescriptor readEnd(pipeFDs[0]);
    FileDescriptor writeEnd(pipeFDs[1]);

    ChildLaunchOptions launch;
    launch.executable = executable;
    launch.arguments = { executable };
    launch.arguments.insert(launch.arguments.end(), arguments.begin(), arguments.end());
    launch.environment = environmentEntries(environment);
    launch.directory = directory;
    launch.descriptors = { ChildDescriptor::opened("/dev/null", O_RDONLY, 0), ChildDescriptor::copy(writeEnd.get(), 1),
        ChildDescriptor::copy(writeEnd.get(), 2) };
    for (const auto& file : inheritedFiles)
        launch.descriptors.push_back(ChildDescriptor::opened(file.path, O_RDONLY, file.descriptor));
    auto launched = launchChild(launch);
    writeEnd.reset();
    if (!launched)
        throw BackgroundJobs::JobError::cannotStart(
            "cannot start " + executable + ": " + SpawnSupport::errorText(launched.error));
    m_pid = launched.pid;
    m_state->pid = m_pid;
    int flags = ::fcntl(readEnd.get(), F_GETFL);
    // A blocking pipe would hold the thread in read() while the child lives.
    if (flags < 0 || ::fcntl(readEnd.get(), F_SETFL, flags | O_NONBLOCK) < 0) {
        std::string reason = SpawnSupport::errorText(errno);
        ::kill(-m_pid, SIGKILL);
        while (::waitpid(m_pid, nullptr, 0) < 0 && errno == EINTR) { }
        throw BackgroundJobs::JobError::cannotStart("cannot watch " + executable + ": " + reason);
    }
    FileDescriptor processFD(SpawnSupport::openProcessDescriptor(m_pid));

    m_tasks.spawn([state = m_state, pipe = std::move(readEnd), processFD = std::move(processFD),
                      onExit = std::move(onExit), keepAlive = std::move(keepAlive)]() mutable {
        std::vector<char> buffer(65536);
        bool reaped = false;
        while (true) {
            pollfd fds[3];
            nfds_t count = 0;
            fds[count++] = { state->wake.fd(), POLLIN, 0 };
            if (pipe.valid())
                fds[count++] = { pipe.get(), POLLIN, 0 };
            if (!reaped && processFD.valid())
                fds[count++] = { processFD.get(), POLLIN, 0 };
            int timeout = (!reaped && !processFD.valid()) ? 50 : -1;
            bool blind = ::poll(fds, count, timeout) < 0 && errno != EINTR;
            state->wake.clear();

            if (pipe.valid() && !state->pump(pipe.get(), buffer))
                pipe.reset();
            if (blind) {
                // Nothing can be watched any more: the child is stopped and
                // reaped below rather than left behind, and so is its output.
                std::lock_guard lock(state->mutex);
                state->stopping = true;
                if (!state->leaderExited)
                    ::kill(-state->pid, SIGKILL);
                pipe.reset();
            }

            if (!reaped) {
                siginfo_t info {};
                int options = WEXITED | WNOWAIT | (blind ? 0 : WNOHANG);
                bool exited = ::waitid(P_PID, static_cast<id_t>(state->pid), &info, options) == 0
                    && info.si_pid == state->pid;
                if (exited) {
                    {
                        std::lock_guard lock(state->mutex);
                        state->leaderExited = true;
                        // Unreaped, the leader still holds the group's id.
                        if (state->stopping)
                            ::kill(-state->pid, SIGKILL);
                    }
                    int status = 0;
                    while (::waitpid(state->pid, &status, 0) < 0 && errno == EINTR) { }
                    // What the child wrote before it ended is in the log before
                    // anyone learns that it ended.
                    if (pipe.valid() && !state->pump(pipe.get(), buffer))
                        pipe.reset();
                    {
                        std::lock_guard lock(state->mutex);
                        state->raw = status;
                    }
                    state->changed.notify_all();
                    reaped = true;
                    keepAlive.reset();
                    if (onExit)
                        onExit();
                    onExit = nullptr;
                }
            }
            bool released;
            {
                std::lock_guard lock(state->mutex);
                released = state->released;
            }
            if (reaped && (!pipe.valid() || released))
                return;
        }
    });
}

BackgroundProcess::~BackgroundProcess()
{
    {
        std::lock_guard lock(m_state->mutex);
        m_state->released = true;
        if (!m_state->raw) {
            m_state->stopping = true;
            if (!m_state->leaderExited)
                ::kill(-m_pid, SIGKILL);
        }
    }
    m_state->wake.signal();
}

std::optional<int> BackgroundProcess::rawStatus() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->raw;
}

void BackgroundProcess::terminate(double grace)
{
    std::unique_lock lock(m_state->mutex);
    if (m_state->raw)
        return;
    auto signalGroup = [&](int signal) {
        m_state->stopping = true;
        if (!m_state->leaderExited)
            ::kill(-m_pid, signal);
    };
    signalGroup(SIGTERM);
    auto reaped = [&] { return m_state->raw.has_value(); };
    auto graceEnd = deadlineAfter(grace);
    if (m_state->changed.wait_until(lock, graceEnd, reaped))
        return;
    signalGroup(SIGKILL);
    m_state->changed.wait_for(lock, lastWait, reaped);
}

std::unique_lock<std::mutex> BackgroundProcess::holdLog()
{
    return std::unique_lock(m_state->logMutex);
}

} // namespace zephra
