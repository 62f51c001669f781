#pragma once

#include "VigilKit/LogBuffer.h"
#include "VigilKit/MetricKitIntake.h"
#include "VigilKit/ReportSender.h"
#include "VigilKit/SerialWork.h"
#include "VigilKit/VigilDefaults.h"
#include "VigilKit/VigilEngine.h"
#include "VigilKit/VigilWatching.h"
#include "ZephraModelKit/JSONValue.h"
#include "ZephraModelKit/Support/TaskScope.h"
#include "ZephraModelKit/Support/URL.h"

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zephra {

class HTTPClient;

// The reporter's front object: built once from the app's bundle information
// and the preferences, it owns the engine, queue, sender, log buffer and the
// watchers, and turns events of the running app into problems. Every
// operation may be called from any thread and none waits for the engine, the
// disk or the network, except saveLogsNow() and settle().
class VigilCollector {
public:
    static constexpr const char* enabledKey = "vigilEnabled";
    static constexpr const char* sinceKey = "vigilReportingSince";
    static constexpr const char* installKey = "vigilInstall";

    using WatchdogFactory = std::function<std::shared_ptr<VigilWatching>(std::function<void(double)> onHang)>;

    struct Dependencies {
        JSONObject info;
        std::string origin;
        std::string os;
        std::optional<std::string> model;
        std::shared_ptr<VigilDefaults> defaults;
        std::filesystem::path folder;
        std::shared_ptr<ReportSending> sender; // absent: the built-in upload
        VigilAccessToken accessToken;
        Clock now = defaultClock();
        WatchdogFactory watchdog;
        std::string locale; // empty: from the environment
        // Periods of the two loops; tests shorten them.
        double saveInterval = 10;
        double flushInterval = 61;
    };

    // Absent when `info` names no valid ingest URL.
    static std::unique_ptr<VigilCollector> make(Dependencies dependencies);
    ~VigilCollector();
    VigilCollector(const VigilCollector&) = delete;
    VigilCollector& operator=(const VigilCollector&) = delete;

    static std::optional<URL> ingestURL(const JSONValue* value);
    // The machine's hardware model as the firmware names it, or nothing.
    static std::optional<std::string> hardwareModel();

    bool enabled() const;
    void setEnabled(bool on);
    Date reportingSince() const;
    std::optional<std::string> area() const;
    void setArea(std::optional<std::string> area);

    VigilEngine& engine() { return *m_engine; }
    const std::shared_ptr<LogBuffer>& logs() const { return m_logs; }
    const std::string& appName() const { return m_appName; }
    // The entry for a host that receives diagnostic payloads.
    MetricKitIntake metricKitIntake();

    void watch(std::shared_ptr<VigilWatching> watcher);
    bool start();
    std::shared_future<void> enqueue(SerialWork::Job work);
    // Runs `body` on a thread the collector owns; its token fires when the
    // collector goes.
    void own(std::function<void(std::stop_token)> body);
    void holdSends();
    std::shared_future<void> releaseSends();
    void flush();
    void saveLogs();
    void saveLogsNow();
    void settle();
    void log(std::string_view line);
    void blocking(std::string area, std::string type, std::string message);
    void request(std::string area, std::string route, std::string method, std::optional<int> status, double durationMs, bool timedOut);
    void callFinished(const std::string& path, const std::string& method, std::optional<int> status, double durationMs, bool timedOut);
    void sessionEnded(const std::string& path);
    void sessionRefused();

private:
    struct State {
        bool enabled = true;
        Date since;
        std::optional<std::string> area;
        bool started = false;
        std::vector<std::shared_ptr<VigilWatching>> watchers;
    };

    explicit VigilCollector(Dependencies& dependencies, URL ingest);
    void submit(VigilProblem problem);
    void onHang(double seconds);
    std::vector<std::shared_ptr<VigilWatching>> watchers() const;
    void loop(std::stop_token token, double seconds, const std::function<void()>& body);
    bool secondServerErrorInARow(const std::string& key, int status);

    std::shared_ptr<LogBuffer> m_logs;
    std::shared_ptr<VigilEngine> m_engine;
    std::string m_appName;
    std::shared_ptr<VigilDefaults> m_defaults;
    Clock m_now;
    double m_saveInterval;
    double m_flushInterval;

    mutable std::mutex m_stateLock;
    State m_state;

    std::mutex m_runsLock;
    std::map<std::string, int> m_serverErrorRuns;

    std::mutex m_sleepLock;
    std::condition_variable_any m_sleep;

    // Threads last, so they end before what they use.
    SerialWork m_logQueue { "vigil.logs" };
    SerialWork m_chain { "vigil.chain" };
    TaskScope m_background;
};

} // namespace zephra
