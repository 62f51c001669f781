#include "ZephraCodeKit/Processes/SpawnedProcess.h"

#include "ZephraCodeKit/Settings/HostTools.h"
#include "ZephraModelKit/Support/ChildLaunch.h"
#include "ZephraModelKit/Support/Text.h"
#include "ZephraModelKit/Support/UTF8.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <functional>
#include <mutex>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zephra {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto killDelay = std::chrono::milliseconds(1500);
// How long the end of the line stream waits for standard error to end, so
// that a consumer sees an up-to-date tail.
constexpr auto stderrGrace = std::chrono::seconds(1);

} // namespace

struct SpawnedProcess::Shared {
    pid_t pid = -1;
    OutputLimits limits;
    // Bytes of lines sent to the stream and not yet taken from it.
    std::atomic<std::size_t> queuedBytes = 0;
    mutable std::mutex mutex;
    std::string stderrBuffer;
    bool exited = false;
    bool released = false; // the owner is gone: end once the child is reaped
    bool stdinClosed = false;
    FileDescriptor stdinFD;
    std::vector<Clock::time_point> killDeadlines;
    WakeSignal wake;
};

SpawnedProcess::Lines::Lines(Channel<std::string> channel, std::shared_ptr<Shared> shared)
    : m_channel(std::move(channel))
    , m_shared(std::move(shared))
{
}

std::optional<std::string> SpawnedProcess::Lines::next(const std::stop_token& token)
{
    auto line = m_channel.next(token);
    if (line)
        m_shared->queuedBytes.fetch_sub(line->size(), std::memory_order_relaxed);
    return line;
}

SpawnedProcess::SpawnedProcess(const std::string& executable, const std::vector<std::string>& arguments,
    const std::filesystem::path& directory, const ProcessEnvironment& environment)
    : SpawnedProcess(executable, arguments, directory, environment, OutputLimits {})
{
}

SpawnedProcess::SpawnedProcess(const std::string& executable, const std::vector<std::string>& arguments,
    const std::filesystem::path& directory, const ProcessEnvironment& environment, OutputLimits limits)
    : SpawnedProcess(Channel<std::string>::make(), executable, arguments, directory, environment, limits)
{
}

SpawnedProcess::SpawnedProcess(LineChannel channel, const std::string& executable,
    const std::vector<std::string>& arguments, const std::filesystem::path& directory,
    const ProcessEnvironment& environment, OutputLimits limits)
    : m_shared(std::make_shared<Shared>())
    , m_lines(std::move(channel.second), m_shared)
{
    m_shared->limits = limits;

    std::optional<std::string> program;
    if (executable.find('/') != std::string::npos) {
        program = executable;
    } else {
        auto path = environment.find("PATH");
        program = HostTools::executable(executable,
            path == environment.end() ? std::nullopt : std::optional<std::string>(path->second));
    }

    FileDescriptor inputWrite, outputRead, errorRead;
    int input[2], output[2], errors[2];
    if (::pipe2(input, O_CLOEXEC) != 0)
        throw SpawnError("pipe() failed");
    FileDescriptor inputRead(input[0]);
    inputWrite.reset(input[1]);
    if (::pipe2(output, O_CLOEXEC) != 0)
        throw SpawnError("pipe() failed");
    outputRead.reset(output[0]);
    FileDescriptor outputWrite(output[1]);
    if (::pipe2(errors, O_CLOEXEC) != 0)
        throw SpawnError("pipe() failed");
    errorRead.reset(errors[0]);
    FileDescriptor errorWrite(errors[1]);

    ChildLaunchOptions launch;
    launch.executable = program.value_or(executable);
    launch.searchPath = !program;
    launch.arguments = { executable };
    launch.arguments.insert(launch.arguments.end(), arguments.begin(), arguments.end());
    launch.environment = environmentEntries(environment);
    launch.directory = directory;
    // The child keeps only 0, 1 and 2.
    launch.descriptors = { ChildDescriptor::copy(inputRead.get(), 0), ChildDescriptor::copy(outputWrite.get(), 1),
        ChildDescriptor::copy(errorWrite.get(), 2) };
    auto launched = launchChild(launch);
    inputRead.reset();
    outputWrite.reset();
    errorWrite.reset();
    if (!launched)
        throw SpawnError("cannot start '" + executable + "': " + SpawnSupport::errorText(launched.error));
    m_pid = launched.pid;

    m_shared->pid = m_pid;
    // Non-blocking, so that a write to a child that does not read can be
    // given up; the child's end of the pipe is unaffected.
    for (int fd : { inputWrite.get(), outputRead.get(), errorRead.get() }) {
        int flags = ::fcntl(fd, F_GETFL);
        // Blocking, a pipe could hold us or the serving thread past the child's end.
        if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
            std::string reason = SpawnSupport::errorText(errno);
            ::kill(-m_pid, SIGKILL);
            while (::waitpid(m_pid, nullptr, 0) < 0 && errno == EINTR) { }
            throw SpawnError("cannot watch '" + executable + "': " + reason);
        }
    }
    m_shared->stdinFD = std::move(inputWrite);
    FileDescriptor processFD(SpawnSupport::openProcessDescriptor(m_pid));
    m_tasks.spawn([shared = m_shared, sender = std::move(channel.first), output = std::move(outputRead),
                      errors = std::move(errorRead), processFD = std::move(processFD)]() mutable {
        serve(std::move(shared), std::move(sender), std::move(output), std::move(errors), std::move(processFD));
    });
}

SpawnedProcess::~SpawnedProcess()
{
    terminate();
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->released = true;
    }
    m_shared->wake.signal();
    // m_tasks ends next and joins the serving thread once the child is reaped.
}

void SpawnedProcess::write(std::string_view bytes, const std::stop_token& token)
{
    FileDescriptor duplicate;
    {
        std::lock_guard lock(m_shared->mutex);
        // A duplicate, so that terminate() cannot close the descriptor under us.
        if (!m_shared->stdinClosed)
            duplicate.reset(::fcntl(m_shared->stdinFD.get(), F_DUPFD_CLOEXEC, 0));
    }
    if (!duplicate.valid())
        throw SpawnError("stdin is closed");
    bool wroteSome = false;
    // Made only when the pipe is full, so the usual write costs one call.
    std::optional<StopWakeSignal> wake;
    while (!bytes.empty()) {
        if (token.stop_requested()) {
            if (wroteSome) {
                std::lock_guard lock(m_shared->mutex);
                m_shared->stdinClosed = true;
                m_shared->stdinFD.reset();
            }
            throw CancellationError();
        }
        ssize_t written = ::write(duplicate.get(), bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN)
                throw SpawnError("write failed: " + SpawnSupport::errorText(errno));
            if (!wake && token.stop_possible())
                wake.emplace(token);
            pollfd fds[2] = { { duplicate.get(), POLLOUT, 0 }, { wake ? wake->fd() : -1, POLLIN, 0 } };
            if (::poll(fds, 2, -1) < 0 && errno != EINTR)
                throw SpawnError("write failed: " + SpawnSupport::errorText(errno));
            continue;
        }
        wroteSome = wroteSome || written > 0;
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

std::string SpawnedProcess::stderrTail() const
{
    std::lock_guard lock(m_shared->mutex);
    return utf8::decodeLossy(m_shared->stderrBuffer);
}

void SpawnedProcess::terminate()
{
    std::lock_guard lock(m_shared->mutex);
    if (!m_shared->stdinClosed) {
        m_shared->stdinClosed = true;
        m_shared->stdinFD.reset();
    }
    if (m_shared->exited)
        return;
    ::kill(-m_shared->pid, SIGTERM);
    m_shared->killDeadlines.push_back(Clock::now() + killDelay);
    m_shared->wake.signal();
}

namespace {

std::string sizeText(std::size_t bytes)
{
    constexpr std::size_t mebibyte = 1024 * 1024;
    if (bytes % mebibyte == 0)
        return std::to_string(bytes / mebibyte) + " MiB";
    return std::to_string(bytes) + " bytes";
}

// Splits complete lines out of `pending`; `scanned` remembers how far a
// search for a line feed already went, so a long line is scanned once.
// Returns the reason when a limit was passed.
std::optional<std::string> takeLines(std::string& pending, std::size_t& scanned, ChannelSender<std::string>& sender,
    const SpawnedProcess::OutputLimits& limits, std::atomic<std::size_t>& queuedBytes)
{
    std::size_t start = 0;
    std::optional<std::string> overflow;
    std::vector<std::string> batch;
    while (!overflow) {
        auto end = pending.find('\n', std::max(start, scanned));
        if (end == std::string::npos)
            break;
        std::string_view line(pending.data() + start, end - start);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        start = end + 1;
        if (line.empty())
            continue;
        if (limits.maxLineBytes && line.size() > limits.maxLineBytes) {
            overflow = "a line of standard output is longer than " + sizeText(limits.maxLineBytes);
            break;
        }
        auto queued = queuedBytes.fetch_add(line.size(), std::memory_order_relaxed) + line.size();
        if (limits.maxQueuedBytes && queued > limits.maxQueuedBytes) {
            overflow = "more than " + sizeText(limits.maxQueuedBytes) + " of standard output are waiting to be read";
            break;
        }
        batch.push_back(utf8::decodeLossy(line));
    }
    sender.sendAll(batch);
    pending.erase(0, start);
    scanned = pending.size();
    if (!overflow && limits.maxLineBytes && pending.size() > limits.maxLineBytes)
        overflow = "a line of standard output is longer than " + sizeText(limits.maxLineBytes);
    return overflow;
}

} // namespace

void SpawnedProcess::serve(std::shared_ptr<Shared> shared, ChannelSender<std::string> sender, FileDescriptor output,
    FileDescriptor errors, FileDescriptor processFD)
{
    std::string pending;
    std::size_t scanned = 0;
    std::vector<char> buffer(65536);
    std::optional<Clock::time_point> outputEnded;
    bool linesFinished = false;
    bool reaped = false;

    auto reapIfExited = [&] {
        std::lock_guard lock(shared->mutex);
        siginfo_t info {};
        // Reaped under the lock: no signal can reach a recycled pid.
        if (::waitid(P_PID, static_cast<id_t>(shared->pid), &info, WEXITED | WNOHANG) == 0 && info.si_pid == shared->pid) {
            shared->exited = true;
            reaped = true;
        }
    };

    while (true) {
        if (!linesFinished && outputEnded && (!errors.valid() || Clock::now() >= *outputEnded + stderrGrace)) {
            sender.finish();
            linesFinished = true;
        }
        if (linesFinished && !errors.valid() && reaped)
            return;
        if (reaped) {
            // Once the owner is gone, a grandchild that keeps a pipe open
            // does not keep this thread.
            std::lock_guard lock(shared->mutex);
            if (shared->released) {
                if (!linesFinished)
                    sender.finish();
                return;
            }
        }

        Clock::time_point wakeAt = Clock::time_point::max();
        {
            std::lock_guard lock(shared->mutex);
            for (auto deadline : shared->killDeadlines)
                wakeAt = std::min(wakeAt, deadline);
        }
        if (!linesFinished && outputEnded)
            wakeAt = std::min(wakeAt, *outputEnded + stderrGrace);

        pollfd fds[4];
        nfds_t count = 0;
        fds[count++] = { shared->wake.fd(), POLLIN, 0 };
        if (output.valid())
            fds[count++] = { output.get(), POLLIN, 0 };
        if (errors.valid())
            fds[count++] = { errors.get(), POLLIN, 0 };
        if (processFD.valid() && !reaped)
            fds[count++] = { processFD.get(), POLLIN, 0 };
        long long timeout = -1;
        if (wakeAt != Clock::time_point::max())
            timeout = std::clamp<long long>(
                std::chrono::ceil<std::chrono::milliseconds>(wakeAt - Clock::now()).count(), 0, INT_MAX);
        if (!processFD.valid() && !reaped)
            timeout = timeout < 0 ? 50 : std::min<long long>(timeout, 50);
        if (::poll(fds, count, static_cast<int>(timeout)) < 0 && errno != EINTR) {
            // Nothing can be watched any more: the child is killed and reaped
            // rather than left behind, and the stream ends with the reason.
            std::string reason = "cannot watch the child: " + SpawnSupport::errorText(errno);
            std::lock_guard lock(shared->mutex);
            if (!shared->exited) {
                ::kill(-shared->pid, SIGKILL);
                while (::waitpid(shared->pid, nullptr, 0) < 0 && errno == EINTR) { }
                shared->exited = true;
            }
            sender.fail(std::make_exception_ptr(SpawnError(reason)));
            return;
        }
        shared->wake.clear();

        if (output.valid()) {
            ssize_t n = ::read(output.get(), buffer.data(), buffer.size());
            if (n > 0) {
                pending.append(buffer.data(), static_cast<std::size_t>(n));
                if (auto overflow = takeLines(pending, scanned, sender, shared->limits, shared->queuedBytes)) {
                    sender.fail(std::make_exception_ptr(SpawnError(*overflow)));
                    pending.clear();
                    output.reset();
                    outputEnded = Clock::now();
                }
            } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                if (!pending.empty())
                    sender.send(utf8::decodeLossy(pending));
                pending.clear();
                output.reset();
                outputEnded = Clock::now();
            }
        }
        if (errors.valid()) {
            char small[4096];
            ssize_t n = ::read(errors.get(), small, sizeof small);
            if (n > 0) {
                std::lock_guard lock(shared->mutex);
                shared->stderrBuffer.append(small, static_cast<std::size_t>(n));
                if (shared->stderrBuffer.size() > stderrTailBytes)
                    shared->stderrBuffer.erase(0, shared->stderrBuffer.size() - stderrTailBytes);
            } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                errors.reset();
            }
        }
        if (!reaped)
            reapIfExited();
        {
            std::lock_guard lock(shared->mutex);
            auto now = Clock::now();
            auto due = std::erase_if(shared->killDeadlines, [&](auto deadline) { return deadline <= now; });
            if (due > 0 && !shared->exited)
                ::kill(-shared->pid, SIGKILL);
        }
    }
}

} // namespace zephra
