/*
 * Runs a child program on a fresh pseudo-terminal and serves it from one background thread.
 * `start` opens the master, launches the child as a session leader on the slave side and builds
 * the object, whose constructor starts `run`. `run` polls a wake descriptor, the master and the
 * child's process descriptor, and calls `readAvailable`, `flushWrites`, `reap` and the termination
 * steps. Methods called by the owner only change state under `m_lock` and signal `m_wake`, and the
 * thread acts on the change at its next pass. Callbacks run without the lock held.
 */
#include "ZephraAppKit/Terminal/PTYProcess.h"

#include "ZephraModelKit/Support/ChildLaunch.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <map>

#include <clocale>
#include <fcntl.h>
#include <locale.h>
#include <poll.h>
#include <pthread.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace zephra {

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr std::size_t readSize = 65536;
// Reads per wake-up, so a flood cannot keep the thread from its other duties.
constexpr int readsPerPass = 16;
// Input the child does not read is kept up to this much; the rest is dropped.
constexpr std::size_t maxPendingWrite = 8 * 1024 * 1024;

bool localeInstalled(const char* name)
{
    locale_t locale = ::newlocale(LC_ALL_MASK, name, nullptr);
    if (!locale)
        return false;
    ::freelocale(locale);
    return true;
}

// `winsize` fields are unsigned short, so sizes are clamped to 0..65535 rather than wrapping;
// 70000 columns becomes 65535.
winsize windowSize(int columns, int rows)
{
    winsize size {};
    size.ws_col = static_cast<unsigned short>(std::clamp(columns, 0, 65535));
    size.ws_row = static_cast<unsigned short>(std::clamp(rows, 0, 65535));
    return size;
}

// A child that leads a new session whose controlling terminal is `slave`,
// with the signals we ignore back at their defaults.
ChildLaunchOptions sessionLeader(const std::string& slave)
{
    ChildLaunchOptions launch;
    launch.controllingTerminal = slave;
    launch.descriptors = { ChildDescriptor::copy(0, 1), ChildDescriptor::copy(0, 2) };
    launch.defaultSignals = { SIGPIPE, SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGTSTP, SIGTTIN, SIGTTOU, SIGCHLD };
    return launch;
}

// Only a normal exit yields a status; a child ended by a signal gives none.
std::optional<std::int32_t> exitStatus(const siginfo_t& info)
{
    if (info.si_code == CLD_EXITED)
        return info.si_status;
    return std::nullopt;
}

} // namespace

std::vector<std::string> PTYProcess::allowedEnvironment(const ProcessEnvironment& from, const ProcessEnvironment& extra)
{
    // Keyed by name, so each later assignment replaces an earlier one, and `extra` overrides
    // everything set before it, TERM included.
    std::map<std::string, std::string> chosen;
    for (auto name : baseVariables) {
        if (auto found = from.find(std::string(name)); found != from.end())
            chosen[found->first] = found->second;
    }
    if (auto lang = from.find("LANG"); lang != from.end())
        chosen["LANG"] = lang->second;
    else
        chosen["LANG"] = localeInstalled("en_US.UTF-8") ? "en_US.UTF-8" : "C.UTF-8";
    chosen["TERM"] = "xterm-256color";
    chosen["COLORTERM"] = "truecolor";
    chosen["TERM_PROGRAM"] = "ZephraOne";
    for (const auto& [name, value] : extra)
        chosen[name] = value;
    std::vector<std::string> result;
    for (const auto& [name, value] : chosen)
        result.push_back(name + "=" + value);
    std::sort(result.begin(), result.end());
    return result;
}

std::unique_ptr<PTYProcess> PTYProcess::start(Options options)
{
    winsize size = windowSize(options.columns, options.rows);

    // Non-blocking, so the thread's reads and writes return EAGAIN instead of stalling. O_NOCTTY
    // keeps the master from becoming this process's controlling terminal.
    FileDescriptor master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
    if (!master.valid() || ::grantpt(master.get()) != 0 || ::unlockpt(master.get()) != 0)
        throw StartFailed();
    char slave[128];
    if (::ptsname_r(master.get(), slave, sizeof slave) != 0)
        throw StartFailed();
    ::ioctl(master.get(), TIOCSWINSZ, &size);

    auto launch = sessionLeader(slave);
    launch.executable = options.executable;
    launch.arguments = options.arguments;
    launch.environment = options.environment;
    std::error_code error;
    if (!options.directory.empty() && std::filesystem::is_directory(options.directory, error))
        launch.directory = options.directory;
    auto launched = launchChild(launch);
    // Only errors meaning the program could not be found, accessed or executed fall back to the
    // shell; any other failure throws.
    if (!launched && launched.error != ENOENT && launched.error != EACCES && launched.error != ENOEXEC)
        throw StartFailed();
    if (!launched) {
        // A program that cannot be executed ends as a shell would report it:
        // status 127, through the usual exit report.
        auto fallback = sessionLeader(slave);
        fallback.executable = "/bin/sh";
        fallback.arguments = { "sh", "-c", "exit 127" };
        fallback.environment = options.environment;
        launched = launchChild(fallback);
        if (!launched)
            throw StartFailed();
    }
    pid_t pid = launched.pid;
    // When this descriptor is not valid, `run` instead checks for the exit every 50 ms with a
    // `waitid` that does not reap.
    FileDescriptor processFD(SpawnSupport::openProcessDescriptor(pid));
    return std::unique_ptr<PTYProcess>(new PTYProcess(pid, std::move(master), std::move(processFD), std::move(options)));
}

PTYProcess::PTYProcess(pid_t pid, FileDescriptor master, FileDescriptor processFD, Options options)
    : m_pid(pid)
    , m_master(std::move(master))
    , m_processFD(std::move(processFD))
    , m_onData(std::move(options.onData))
    , m_onExit(std::move(options.onExit))
    , m_readBudget(options.readBudget)
    , m_thread([this](std::stop_token token) { run(std::move(token)); })
{
}

// A stop request makes `run` begin a termination whose kill deadline is now, unless `terminate`
// already set one. The wake signal breaks the current poll, so this happens at once.
PTYProcess::~PTYProcess()
{
    m_thread.request_stop();
    m_wake.signal();
    if (m_thread.joinable())
        m_thread.join();
}

bool PTYProcess::hasExited() const
{
    std::lock_guard lock(m_lock);
    return m_exited;
}

bool PTYProcess::isClosed() const
{
    std::lock_guard lock(m_lock);
    return m_closed;
}

void PTYProcess::write(std::string_view bytes)
{
    std::lock_guard lock(m_lock);
    // Input is dropped once reading has stopped, as after the end of output or after termination.
    if (m_closed || m_exited || m_readerStopped || bytes.empty())
        return;
    // New input must go behind bytes already queued to keep order, so it is appended up to
    // `maxPendingWrite` and the rest is dropped. With 100 bytes of room left, a 500-byte write
    // keeps its first 100.
    if (!m_pendingWrite.empty()) {
        m_pendingWrite.append(bytes.substr(0, maxPendingWrite - std::min(maxPendingWrite, m_pendingWrite.size())));
        return;
    }
    while (!bytes.empty()) {
        ssize_t written = ::write(m_master.get(), bytes.data(), bytes.size());
        if (written > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(written));
        } else if (written < 0 && errno == EINTR) {
            continue;
        } else if (written < 0 && errno == EAGAIN) {
            // The terminal is full: the unwritten rest is queued, capped, and the thread is woken
            // so it polls the master for POLLOUT.
            m_pendingWrite.assign(bytes.substr(0, maxPendingWrite));
            m_wake.signal();
            return;
        } else {
            return;
        }
    }
}

void PTYProcess::resize(int columns, int rows)
{
    std::lock_guard lock(m_lock);
    if (m_closed || m_exited)
        return;
    winsize size = windowSize(columns, rows);
    ::ioctl(m_master.get(), TIOCSWINSZ, &size);
}

void PTYProcess::consumed(std::size_t bytes)
{
    std::lock_guard lock(m_lock);
    // Wakes the thread only when this call lifts a pause. With a budget of 1000 and 1200
    // outstanding, consuming 300 leaves 900 and wakes it; consuming 100 does not.
    bool paused = m_readBudget > 0 && m_outstanding >= m_readBudget;
    m_outstanding -= std::min(bytes, m_outstanding);
    if (paused && m_outstanding < m_readBudget)
        m_wake.signal();
}

void PTYProcess::terminate(std::chrono::milliseconds grace, std::function<void()> done)
{
    {
        std::lock_guard lock(m_lock);
        // While not closed, `done` is queued for `finishTermination`. Only the first call sets the
        // deadline, so later calls never extend or shorten the grace.
        if (!m_closed) {
            if (done)
                m_terminated.push_back(std::move(done));
            if (!m_terminating) {
                m_terminating = true;
                m_killDeadline = SteadyClock::now() + grace;
            }
            m_wake.signal();
            return;
        }
    }
    // Already closed, so nothing is left to finish: `done` runs here, on the caller's thread,
    // after the lock is released.
    if (done)
        done();
}

void PTYProcess::run(std::stop_token token)
{
    std::string name = "zephra.pty." + std::to_string(m_pid);
    ::pthread_setname_np(::pthread_self(), name.substr(0, 15).c_str());
    std::optional<SteadyClock::time_point> giveUpAt;
    for (;;) {
        bool wantRead, wantWrite, watchExit, terminating, closed;
        {
            std::lock_guard lock(m_lock);
            // A stop request from the destructor becomes a termination with no grace.
            if (token.stop_requested() && !m_terminating) {
                m_terminating = true;
                m_killDeadline = SteadyClock::now();
            }
            terminating = m_terminating && !m_closed;
            closed = m_closed;
            watchExit = !m_exited;
        }
        if (terminating) {
            // Returns false while the deadline is still ahead; the poll below then sleeps until
            // it.
            if (beginTermination()) {
                finishTermination();
                continue;
            }
        }
        if (closed && !watchExit)
            return;
        if (closed && token.stop_requested()) {
            // The owner is gone: the killed child gets a moment to be reaped.
            if (!giveUpAt)
                giveUpAt = SteadyClock::now() + std::chrono::seconds(2);
            else if (SteadyClock::now() >= *giveUpAt)
                return;
        }
        {
            std::lock_guard lock(m_lock);
            // Reading pauses while the owner holds `m_readBudget` or more unconsumed bytes;
            // `consumed` wakes the thread when the count drops below.
            wantRead = !m_readerStopped && !m_closed && (m_readBudget == 0 || m_outstanding < m_readBudget);
            wantWrite = !m_pendingWrite.empty() && !m_closed && !m_exited && !m_readerStopped;
        }

        pollfd fds[3];
        nfds_t count = 0;
        // The wake descriptor is always entry 0, so the thread can be woken even when nothing else
        // is watched.
        fds[count++] = { m_wake.fd(), POLLIN, 0 };
        int masterIndex = -1;
        int processIndex = -1;
        if (wantRead || wantWrite) {
            masterIndex = static_cast<int>(count);
            fds[count++] = { m_master.get(), static_cast<short>((wantRead ? POLLIN : 0) | (wantWrite ? POLLOUT : 0)), 0 };
        }
        if (watchExit && m_processFD.valid()) {
            processIndex = static_cast<int>(count);
            fds[count++] = { m_processFD.get(), POLLIN, 0 };
        }
        // While terminating, the kill deadline replaces the give-up time as the wake time; with
        // neither, poll waits without limit.
        std::optional<SteadyClock::time_point> wakeAt = giveUpAt;
        if (terminating) {
            std::lock_guard lock(m_lock);
            wakeAt = m_killDeadline;
        }
        int timeout = -1;
        if (wakeAt) {
            auto remaining = std::chrono::ceil<std::chrono::milliseconds>(*wakeAt - SteadyClock::now()).count();
            // Rounded up and clamped, so a past deadline polls with timeout 0 and a far one never
            // overflows int.
            timeout = static_cast<int>(std::clamp<long long>(remaining, 0, INT_MAX));
        }
        if (watchExit && !m_processFD.valid())
            timeout = timeout < 0 ? 50 : std::min(timeout, 50);
        if (::poll(fds, count, timeout) < 0 && errno != EINTR)
            return;
        if (fds[0].revents)
            m_wake.clear();
        if (masterIndex >= 0) {
            if (fds[masterIndex].revents & POLLOUT)
                flushWrites();
            if (wantRead && (fds[masterIndex].revents & (POLLIN | POLLHUP | POLLERR)))
                readAvailable(readsPerPass);
        }
        bool exitedNow = processIndex >= 0 && (fds[processIndex].revents & POLLIN);
        if (watchExit && !m_processFD.valid()) {
            siginfo_t info {};
            // WNOWAIT only tests for the exit and leaves the child waitable, so `reap` still
            // collects its status.
            exitedNow = ::waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0
                && info.si_pid == m_pid;
        }
        if (exitedNow) {
            // What the child wrote last goes out before its end.
            readAvailable(4 * readsPerPass);
            reap();
        }
    }
}

void PTYProcess::readAvailable(int maxReads)
{
    for (int reads = 0; reads < maxReads; ++reads) {
        {
            std::lock_guard lock(m_lock);
            // Checked before each read, so a budget reached mid-pass stops reading at once.
            if (m_readerStopped || m_closed || (m_readBudget > 0 && m_outstanding >= m_readBudget))
                return;
        }
        // One buffer for every read: a pseudo-terminal gives a few KiB at a
        // time, and only what came is copied out.
        if (m_readBuffer.empty())
            m_readBuffer.resize(readSize);
        ssize_t count = ::read(m_master.get(), m_readBuffer.data(), m_readBuffer.size());
        if (count > 0) {
            auto size = static_cast<std::size_t>(count);
            {
                std::lock_guard lock(m_lock);
                // Counted before `onData` runs, so a `consumed` call from inside the callback
                // finds the bytes already outstanding.
                m_outstanding += size;
            }
            // Called without `m_lock` held, so the callback may call `write`, `consumed` or
            // `resize` without deadlocking.
            if (m_onData)
                m_onData(std::string(m_readBuffer.data(), size));
            continue;
        }
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0 && errno == EAGAIN)
            return;
        // End of file, or EIO once every holder of the slave side is gone:
        // the end of the output.
        std::lock_guard lock(m_lock);
        // Nothing more will be read, and queued input is discarded, since neither `write` nor the
        // poll loop queues or flushes input any more.
        m_readerStopped = true;
        m_pendingWrite.clear();
        return;
    }
}

void PTYProcess::flushWrites()
{
    std::lock_guard lock(m_lock);
    // Holds the lock across writes. The master is non-blocking, so a full terminal returns EAGAIN
    // instead of stalling callers of `write`.
    while (!m_pendingWrite.empty() && !m_closed) {
        ssize_t written = ::write(m_master.get(), m_pendingWrite.data(), m_pendingWrite.size());
        if (written > 0) {
            m_pendingWrite.erase(0, static_cast<std::size_t>(written));
        } else if (written < 0 && errno == EINTR) {
            continue;
        } else if (written < 0 && errno == EAGAIN) {
            return;
        } else {
            m_pendingWrite.clear();
            return;
        }
    }
}

void PTYProcess::reap()
{
    siginfo_t info {};
    int result;
    do {
        // A blocking wait, but it is reached only after the exit was seen, so the child is already
        // waitable; interrupted calls are retried.
        result = ::waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED);
    } while (result != 0 && errno == EINTR);
    // A failed wait tells nothing of how the child ended: no status, never 0.
    std::optional<std::int32_t> status = result == 0 ? exitStatus(info) : std::nullopt;
    {
        std::lock_guard lock(m_lock);
        m_exited = true;
        m_pendingWrite.clear();
    }
    // Called after `m_exited` is set and the lock released. Output can still follow, since reading
    // continues after the exit.
    if (m_onExit)
        m_onExit(status);
}

bool PTYProcess::beginTermination()
{
    std::lock_guard lock(m_lock);
    if (!m_signalled) {
        m_signalled = true;
        // The terminal's foreground group is recorded once, before any signal, for the final
        // SIGKILL in `finishTermination`.
        m_foregroundGroup = ::tcgetpgrp(m_master.get());
        // The reaping happens on this thread, so the group cannot have been
        // reaped (and its number reused) between this test and the signal.
        // The hang-up a closed terminal gives, and a terminate for programs
        // that ignore it; what ignores both is killed at the deadline.
        for (int signal : { SIGHUP, SIGTERM }) {
            // A negative pid signals the whole process group; the child leads its own session, so
            // its group id is its pid.
            if (!m_exited)
                ::kill(-m_pid, signal);
            if (m_foregroundGroup > 0 && m_foregroundGroup != m_pid)
                ::kill(-m_foregroundGroup, signal);
        }
    }
    // The kill is sent once, only after the deadline and only while the child is still running.
    if (!m_killed && !m_exited && SteadyClock::now() >= m_killDeadline) {
        m_killed = true;
        ::kill(-m_pid, SIGKILL);
    }
    return m_exited || m_killed;
}

void PTYProcess::finishTermination()
{
    std::vector<std::function<void()>> done;
    {
        std::lock_guard lock(m_lock);
        // The program the shell ran in the foreground may ignore the hang-up.
        if (m_foregroundGroup > 0 && m_foregroundGroup != m_pid)
            ::kill(-m_foregroundGroup, SIGKILL);
        // Reading and queued input stop for good, and the master is closed only once.
        m_readerStopped = true;
        m_pendingWrite.clear();
        if (!m_closed) {
            m_closed = true;
            m_master.reset();
        }
        // Callbacks are swapped out under the lock and run after it is released, so they may call
        // back into this object.
        done.swap(m_terminated);
    }
    for (auto& callback : done)
        callback();
}

} // namespace zephra
