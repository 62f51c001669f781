#include "ZephraCodeKit/Processes/BackgroundJobs.h"

#include "ZephraCodeKit/Processes/BackgroundProcess.h"
#include "ZephraCodeKit/Processes/UserTemporaryFolder.h"
#include "ZephraModelKit/Support/Cancellation.h"
#include "ZephraModelKit/Support/Regex.h"
#include "ZephraModelKit/Support/Text.h"
#include "ZephraModelKit/Support/UTF8.h"
#include "ZephraModelKit/Support/UUID.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <system_error>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zephra {

namespace {

constexpr double stopGrace = 1.5;

std::string shorten(const std::string& command)
{
    std::string_view line = command;
    std::string_view rest = command;
    while (!rest.empty()) {
        auto end = rest.find('\n');
        auto piece = rest.substr(0, end);
        if (!piece.empty()) {
            line = piece;
            break;
        }
        if (end == std::string_view::npos)
            break;
        rest.remove_prefix(end + 1);
    }
    if (text::graphemeCount(line) <= 60)
        return std::string(line);
    return std::string(text::graphemePrefix(line, 57)) + "\u2026";
}

// Bytes of a log file from `offset`, at most `limit`; the file's size.
struct Chunk {
    std::string bytes;
    std::uint64_t end = 0;
    bool readable = false;
};

Chunk readChunk(const std::filesystem::path& path, std::uint64_t offset, std::size_t limit)
{
    Chunk chunk;
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat info {};
    if (!fd.valid() || ::fstat(fd.get(), &info) != 0)
        return chunk;
    chunk.readable = true;
    chunk.end = static_cast<std::uint64_t>(info.st_size);
    if (offset >= chunk.end)
        return chunk;
    std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(limit, chunk.end - offset));
    chunk.bytes.resize(wanted);
    std::size_t got = 0;
    while (got < wanted) {
        ssize_t count = ::pread(fd.get(), chunk.bytes.data() + got, wanted - got, static_cast<off_t>(offset + got));
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            break;
        got += static_cast<std::size_t>(count);
    }
    chunk.bytes.resize(got);
    return chunk;
}

std::string filteredLines(std::string_view text, const Regex& filter)
{
    std::string result;
    while (!text.empty()) {
        auto end = text.find('\n');
        auto line = text.substr(0, end);
        bool kept = false;
        try {
            kept = !line.empty() && filter.firstMatch(line);
        } catch (const RegexLimitError&) {
            kept = true; // undecided: shown rather than lost
        }
        if (kept) {
            if (!result.empty())
                result += '\n';
            result += line;
        }
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return result;
}

} // namespace

struct BackgroundJobs::Job {
    std::string id;
    std::string command;
    std::optional<std::string> description;
    std::shared_ptr<BackgroundProcess> process;
    std::filesystem::path log;
    std::uint64_t offset = 0;
    bool stoppedOnPurpose = false;
    std::int64_t droppedBytes = 0;
    std::int64_t unreadDropped = 0;
    // Why the last cut of the log lost more than it meant to; said once.
    std::optional<std::string> compactionFailure;
};

BackgroundJobs::JobError BackgroundJobs::JobError::tooManyRunning(int maximum)
{
    return JobError(Kind::tooManyRunning,
        "There are already " + std::to_string(maximum) + " background commands running. Stop one with KillShell first.");
}

BackgroundJobs::JobError BackgroundJobs::JobError::cannotStart(std::string message)
{
    return JobError(Kind::cannotStart, std::move(message));
}

std::filesystem::path BackgroundJobs::defaultDirectory()
{
    return userTemporaryFolder() / ("zephra-jobs-" + UUID::random().upperText());
}

BackgroundJobs::BackgroundJobs(std::filesystem::path directory, int maxRunning, std::int64_t maxLogBytes,
    std::int64_t keptLogBytes, std::chrono::milliseconds compactInterval)
    : m_directory(std::move(directory))
    , m_maxRunning(maxRunning)
    , m_maxLogBytes(maxLogBytes)
    , m_keptLogBytes(std::min(keptLogBytes, maxLogBytes))
    , m_compactInterval(compactInterval)
{
}

BackgroundJobs::~BackgroundJobs() = default;

bool BackgroundJobs::isRunning(const Job& job) const
{
    return !job.process->rawStatus().has_value();
}

BackgroundJobs::Status BackgroundJobs::statusOf(const Job& job) const
{
    auto raw = job.process->rawStatus();
    if (!raw)
        return Status::running();
    if (job.stoppedOnPurpose)
        return Status::killed();
    if (WIFSIGNALED(*raw))
        return Status::exited(128 + WTERMSIG(*raw));
    return Status::exited(WEXITSTATUS(*raw));
}

BackgroundJobs::Info BackgroundJobs::infoOf(const Job& job) const
{
    return Info { job.id, job.command, job.description, static_cast<std::int32_t>(job.process->pid()), statusOf(job) };
}

BackgroundJobs::Info BackgroundJobs::start(const std::string& command, const std::optional<std::string>& description,
    const std::string& executable, const std::vector<std::string>& arguments, const std::filesystem::path& directory,
    const std::map<std::string, std::string>& environment, std::shared_ptr<const void> keepAlive,
    const std::vector<InheritedFile>& inheritedFiles)
{
    // Held through the spawn: an exit callback of a child that ends at once
    // waits here until its job is recorded.
    std::lock_guard lock(m_mutex);
    auto running = std::count_if(m_jobs.begin(), m_jobs.end(), [&](const auto& entry) { return isRunning(*entry.second); });
    if (running >= m_maxRunning)
        throw JobError::tooManyRunning(m_maxRunning);

    std::error_code error;
    std::filesystem::create_directories(m_directory, error);
    if (!error)
        std::filesystem::permissions(m_directory, std::filesystem::perms::owner_all, error);
    if (error)
        throw JobError::cannotStart("cannot create the log folder: " + error.message());

    ++m_counter;
    std::string id = "bash_" + std::to_string(m_counter);
    auto log = m_directory / (id + ".log");
    std::weak_ptr<BackgroundJobs> weak = weak_from_this();
    auto process = std::make_shared<BackgroundProcess>(executable, arguments, directory, environment, log, [weak, id] {
        if (auto registry = weak.lock())
            registry->exited(id);
    }, std::move(keepAlive), inheritedFiles);

    auto job = std::make_shared<Job>();
    job->id = id;
    job->command = command;
    job->description = description;
    job->process = std::move(process);
    job->log = log;
    m_jobs[id] = job;
    m_order.push_back(id);
    startMonitorLocked();
    return infoOf(*job);
}

std::optional<BackgroundJobs::Info> BackgroundJobs::info(const std::string& id) const
{
    std::lock_guard lock(m_mutex);
    auto found = m_jobs.find(id);
    if (found == m_jobs.end())
        return std::nullopt;
    return infoOf(*found->second);
}

std::vector<BackgroundJobs::Info> BackgroundJobs::list() const
{
    std::lock_guard lock(m_mutex);
    std::vector<Info> result;
    for (const auto& id : m_order)
        result.push_back(infoOf(*m_jobs.at(id)));
    return result;
}

std::optional<BackgroundJobs::Read> BackgroundJobs::read(const std::string& id, const Regex* filter)
{
    std::lock_guard lock(m_mutex);
    auto found = m_jobs.find(id);
    if (found == m_jobs.end())
        return std::nullopt;
    Job& job = *found->second;
    compactLocked(job);
    // Taken before reading: when it says the job ended, all its output is in.
    Status status = statusOf(job);

    Chunk chunk = readChunk(job.log, job.offset, maxReadCharacters);
    std::uint64_t end = chunk.readable ? chunk.end : job.offset;
    // A character cut by the size limit, or still being written, comes whole
    // with the next read, even when it is all there is to read now.
    bool beyondChunk = job.offset + chunk.bytes.size() < end;
    bool mayBeCut = status == Status::running() || beyondChunk;
    std::size_t consumed = chunk.bytes.size() - (mayBeCut ? utf8::incompleteSuffixLength(chunk.bytes) : 0);
    std::string text = utf8::decodeLossy(std::string_view(chunk.bytes).substr(0, consumed));
    job.offset += consumed;

    if (filter)
        text = filteredLines(text, *filter);
    if (job.unreadDropped > 0) {
        text = "[" + std::to_string(job.unreadDropped)
            + " bytes of older output were discarded because the command wrote more than the log keeps]\n" + text;
        job.unreadDropped = 0;
    }
    if (job.compactionFailure) {
        text = "[the log could not be rewritten (" + *job.compactionFailure
            + "), so part of the output kept from before was lost]\n" + text;
        job.compactionFailure.reset();
    }
    // Held bytes of an unfinished character are not "more output".
    return Read { std::move(text), status, beyondChunk };
}

std::int64_t BackgroundJobs::droppedBytes(const std::string& id) const
{
    std::lock_guard lock(m_mutex);
    auto found = m_jobs.find(id);
    return found == m_jobs.end() ? 0 : found->second->droppedBytes;
}

void BackgroundJobs::compactLocked(Job& job)
{
    // The child's output waits in its pipe meanwhile: nothing it writes now is
    // lost by the truncation below.
    auto hold = job.process->holdLog();
    FileDescriptor fd(::open(job.log.c_str(), O_RDWR | O_CLOEXEC));
    struct stat info {};
    if (!fd.valid() || ::fstat(fd.get(), &info) != 0)
        return;
    std::int64_t size = info.st_size;
    if (size <= m_maxLogBytes)
        return;
    std::string tail(static_cast<std::size_t>(m_keptLogBytes), '\0');
    std::size_t got = 0;
    while (got < tail.size()) {
        ssize_t count = ::pread(fd.get(), tail.data() + got, tail.size() - got,
            static_cast<off_t>(size - m_keptLogBytes + static_cast<std::int64_t>(got)));
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return;
        got += static_cast<std::size_t>(count);
    }
    std::string_view kept = tail;
    if (auto lineFeed = kept.find('\n'); lineFeed != std::string_view::npos)
        kept.remove_prefix(lineFeed + 1);
    if (::ftruncate(fd.get(), 0) != 0)
        return;
    std::size_t written = 0;
    while (written < kept.size()) {
        ssize_t count = ::pwrite(fd.get(), kept.data() + written, kept.size() - written, static_cast<off_t>(written));
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0) {
            // The log is already cut: keep what is in it, make the
            // bookkeeping match it, and tell the next reader what was lost.
            std::string reason = count < 0 ? std::strerror(errno) : "nothing could be written";
            while (::ftruncate(fd.get(), static_cast<off_t>(written)) != 0 && errno == EINTR) { }
            kept = kept.substr(0, written);
            job.compactionFailure = reason;
            break;
        }
        written += static_cast<std::size_t>(count);
    }
    std::int64_t cut = size - static_cast<std::int64_t>(kept.size());
    job.droppedBytes += cut;
    if (job.offset >= static_cast<std::uint64_t>(cut)) {
        job.offset -= static_cast<std::uint64_t>(cut);
    } else {
        job.unreadDropped += cut - static_cast<std::int64_t>(job.offset);
        job.offset = 0;
    }
}

void BackgroundJobs::exited(const std::string& id)
{
    std::lock_guard lock(m_mutex);
    auto found = m_jobs.find(id);
    if (found == m_jobs.end())
        return;
    Job& job = *found->second;
    if (!job.process->rawStatus())
        return;
    if (job.stoppedOnPurpose)
        return;
    std::string label = job.description ? *job.description : shorten(job.command);
    m_notifications.push_back("Background command " + id + " (" + label + ") finished with exit code "
        + std::to_string(statusOf(job).code) + ". Read its output with BashOutput (bash_id: \"" + id + "\").");
}

std::optional<BackgroundJobs::Status> BackgroundJobs::kill(const std::string& id)
{
    std::shared_ptr<BackgroundProcess> process;
    {
        std::lock_guard lock(m_mutex);
        auto found = m_jobs.find(id);
        if (found == m_jobs.end())
            return std::nullopt;
        if (isRunning(*found->second)) {
            // Set before the wait, so that the exit that follows queues no notice.
            found->second->stoppedOnPurpose = true;
            process = found->second->process;
        }
    }
    if (process)
        process->terminate(stopGrace);
    std::lock_guard lock(m_mutex);
    return statusOf(*m_jobs.at(id));
}

std::vector<std::string> BackgroundJobs::takeNotifications()
{
    std::lock_guard lock(m_mutex);
    return std::exchange(m_notifications, {});
}

std::vector<std::string> BackgroundJobs::peekNotifications() const
{
    std::lock_guard lock(m_mutex);
    return m_notifications;
}

void BackgroundJobs::shutdown()
{
    std::vector<std::string> ids;
    {
        std::lock_guard lock(m_mutex);
        ids = m_order;
    }
    {
        // The monitor takes the registry's lock, so it is stopped and joined without it.
        std::unique_ptr<TaskScope> monitor;
        {
            std::lock_guard lock(m_mutex);
            monitor = std::exchange(m_monitor, std::make_unique<TaskScope>());
            m_monitorRunning = false;
        }
    }
    for (const auto& id : ids)
        kill(id);
    std::error_code ignored;
    std::filesystem::remove_all(m_directory, ignored);
}

void BackgroundJobs::startMonitorLocked()
{
    if (m_monitorRunning)
        return;
    m_monitorRunning = true;
    // The scope is this object's, so the monitor may use it until the scope ends.
    m_monitor->spawn([this, scope = m_monitor.get()](std::stop_token stop) { monitorLoop(stop, scope); });
}

void BackgroundJobs::monitorLoop(const std::stop_token& stop, const TaskScope* scope)
{
    while (sleepFor(static_cast<double>(m_compactInterval.count()) / 1000, stop)) {
        std::lock_guard lock(m_mutex);
        // A monitor that shutdown() replaced leaves the bookkeeping to the new one.
        if (stop.stop_requested() || m_monitor.get() != scope)
            return;
        bool anyRunning = false;
        for (const auto& id : m_order) {
            Job& job = *m_jobs.at(id);
            compactLocked(job);
            anyRunning = anyRunning || isRunning(job);
        }
        if (!anyRunning) {
            m_monitorRunning = false;
            return;
        }
    }
}

} // namespace zephra
