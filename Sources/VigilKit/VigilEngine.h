#pragma once

#include "VigilKit/LogBuffer.h"
#include "VigilKit/ReportQueue.h"
#include "VigilKit/ReportSender.h"
#include "VigilKit/Throttle.h"
#include "VigilKit/VigilReport.h"
#include "ZephraModelKit/Support/Dates.h"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace zephra {

// A problem before it becomes a report.
struct VigilProblem {
    enum class Logs { current, previousRun };

    VigilReport::Kind kind = VigilReport::Kind::error;
    std::string type;
    std::string message;
    std::vector<VigilFrame> frames;
    std::optional<std::string> area;
    std::optional<std::string> route;
    std::optional<std::string> method;
    std::optional<int> status;
    std::optional<double> durationMs;
    std::optional<Date> occurredAt; // absent: when the engine reports it
    std::optional<std::string> id;  // absent: a fresh random id
    Logs useLogs = Logs::current;
    std::optional<std::string> appVersion; // absent: the running app's
    std::optional<std::string> appBuild;
    std::optional<std::string> osVersion;

    // Empty version, build or OS texts mean "not another run".
    VigilProblem normalised() &&;
    bool operator==(const VigilProblem&) const = default;
};

// Yields the signed-in user's bearer token, or nothing. Any thread.
using VigilAccessToken = std::function<std::optional<std::string>(std::stop_token)>;

struct VigilConfig {
    std::string origin;
    std::string version;
    std::string build;
    std::string commit;
    std::string install;
    std::optional<VigilReport::Device> device;
    VigilAccessToken accessToken;
};

// One boolean any thread may set without entering the engine.
class HoldFlag {
public:
    explicit HoldFlag(bool value)
        : m_value(value)
    {
    }
    bool value() const { return m_value.load(); }
    void set(bool value) { m_value.store(value); }

private:
    std::atomic<bool> m_value;
};

// Decides whether a problem is reported (switch, rate limit), builds the
// report, queues it and uploads queued reports in flushes that pause after
// failures. Its state is behind one lock that is never held across the
// queue, the token closure or an upload, so a report may be stored while a
// flush waits for the network; only one flush runs at a time.
class VigilEngine {
public:
    static constexpr double pauseSeconds = 60;
    static constexpr int strikeLimit = 3;

    VigilEngine(VigilConfig config, std::shared_ptr<ReportQueue> queue, std::shared_ptr<ReportSending> sender,
        std::shared_ptr<LogBuffer> logs, Clock now);

    void holdSends() { m_held.set(true); }
    void endHold() { m_held.set(false); }
    void releaseSends();
    void setEnabled(bool on);
    void stopSendingNow() { m_on.set(false); }
    void report(const VigilProblem& problem);
    void flush();

    // Ends uploads in flight and keeps new ones from starting (the owner's shutdown).
    void requestStop() { m_stop.request_stop(); }

    // The rate-limit key; absent for a problem with its own id.
    static std::optional<std::string> throttleKey(const VigilProblem& problem);
    VigilReport makeReport(const VigilProblem& problem);

private:
    void sendWithoutQueue(const VigilReport& report);
    bool pausedLocked(Date now) const { return m_pausedUntil && now < *m_pausedUntil; }
    void log(const std::string& line) { m_logs->append(line); }

    VigilConfig m_config;
    std::shared_ptr<ReportQueue> m_queue;
    std::shared_ptr<ReportSending> m_sender;
    std::shared_ptr<LogBuffer> m_logs;
    Clock m_now;

    std::mutex m_lock;
    Throttle m_throttle;
    std::optional<Date> m_pausedUntil;
    bool m_flushing = false;
    bool m_flushRequested = false;
    std::map<std::string, int> m_serverStrikes;

    HoldFlag m_on { true };
    HoldFlag m_held { false };
    std::stop_source m_stop;
};

} // namespace zephra
