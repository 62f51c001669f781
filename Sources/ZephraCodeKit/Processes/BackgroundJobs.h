#pragma once

#include "ZephraCodeKit/Processes/SpawnSupport.h"

#include "ZephraModelKit/Support/TaskScope.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace zephra {

class BackgroundProcess;
class Regex;

// A session's shell commands that keep running in the background. Each job's
// standard output and error go to a log file of its own, read incrementally
// and cut from the front when it grows too long; a job that ends on its own
// queues a notice for the model. An actor: every operation takes the
// registry's lock, never across a wait. Hold it in a std::shared_ptr: exit
// callbacks reach it weakly. The compaction monitor runs in a scope of the
// registry's own, joined when the registry ends.
class BackgroundJobs : public std::enable_shared_from_this<BackgroundJobs> {
public:
    struct Status {
        enum class Kind { exited, running, killed };
        Kind kind = Kind::running;
        std::int32_t code = 0; // for `exited`: the exit status, or 128 plus the signal number

        static Status running() { return { Kind::running, 0 }; }
        static Status killed() { return { Kind::killed, 0 }; }
        static Status exited(std::int32_t code) { return { Kind::exited, code }; }
        bool operator==(const Status&) const = default;
    };

    struct Info {
        std::string id;
        std::string command;
        std::optional<std::string> description;
        std::int32_t pid = 0;
        Status status;
        bool operator==(const Info&) const = default;
    };

    struct Read {
        std::string text;
        Status status;
        bool moreAvailable = false;
        bool operator==(const Read&) const = default;
    };

    // what() is the user-facing description.
    class JobError : public std::runtime_error {
    public:
        enum class Kind { tooManyRunning, cannotStart };
        static JobError tooManyRunning(int maximum);
        static JobError cannotStart(std::string message);
        Kind kind() const { return m_kind; }

    private:
        JobError(Kind kind, std::string message)
            : std::runtime_error(std::move(message))
            , m_kind(kind)
        {
        }
        Kind m_kind;
    };

    // At most this many bytes of log come back from one read.
    static constexpr std::size_t maxReadCharacters = 30000;

    // A fresh "zephra-jobs-<UUID>" folder in the user's private temporary
    // folder; not created until the first start.
    static std::filesystem::path defaultDirectory();

    explicit BackgroundJobs(std::filesystem::path directory = defaultDirectory(), int maxRunning = 10,
        std::int64_t maxLogBytes = 33554432, std::int64_t keptLogBytes = 4194304,
        std::chrono::milliseconds compactInterval = std::chrono::seconds(1));
    ~BackgroundJobs();
    BackgroundJobs(const BackgroundJobs&) = delete;
    BackgroundJobs& operator=(const BackgroundJobs&) = delete;

    // Runs `executable` (no search) with `arguments`, in `directory`, with
    // exactly `environment`. `command` is what the model wrote. `keepAlive`
    // is released once the child has been reaped, before its end is announced
    // (the sandbox's mount points live that long). `inheritedFiles` are open
    // in the child at their descriptors. Throws JobError.
    Info start(const std::string& command, const std::optional<std::string>& description,
        const std::string& executable, const std::vector<std::string>& arguments,
        const std::filesystem::path& directory, const std::map<std::string, std::string>& environment,
        std::shared_ptr<const void> keepAlive = {}, const std::vector<InheritedFile>& inheritedFiles = {});

    std::optional<Info> info(const std::string& id) const;
    // Every job ever started, in start order.
    std::vector<Info> list() const;
    // Output not returned by an earlier read; with a filter only the lines in
    // which it matches (the others still count as read).
    std::optional<Read> read(const std::string& id, const Regex* filter = nullptr);
    std::int64_t droppedBytes(const std::string& id) const;
    // SIGTERM to the job's process group, SIGKILL after 1.5 s. Blocks until the
    // job ends or the waits are over; the status it has then.
    std::optional<Status> kill(const std::string& id);
    // The notices of jobs that ended on their own, oldest first; emptied.
    std::vector<std::string> takeNotifications();
    std::vector<std::string> peekNotifications() const;
    // Stops every job and removes the log folder.
    void shutdown();

    const std::filesystem::path& directory() const { return m_directory; }

private:
    struct Job;

    Status statusOf(const Job& job) const;
    bool isRunning(const Job& job) const;
    void compactLocked(Job& job);
    void exited(const std::string& id);
    void startMonitorLocked();
    void monitorLoop(const std::stop_token& stop, const TaskScope* scope);
    Info infoOf(const Job& job) const;

    const std::filesystem::path m_directory;
    const int m_maxRunning;
    const std::int64_t m_maxLogBytes;
    const std::int64_t m_keptLogBytes;
    const std::chrono::milliseconds m_compactInterval;

    mutable std::mutex m_mutex;
    std::map<std::string, std::shared_ptr<Job>> m_jobs;
    std::vector<std::string> m_order;
    std::int64_t m_counter = 0;
    std::vector<std::string> m_notifications;
    bool m_monitorRunning = false;
    // Last: its end stops and joins the compaction monitor before the rest goes.
    std::unique_ptr<TaskScope> m_monitor = std::make_unique<TaskScope>();
};

} // namespace zephra
