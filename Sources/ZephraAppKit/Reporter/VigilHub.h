#pragma once

#include "VigilKit/IPSCrashReader.h"
#include "VigilKit/VigilCollector.h"

#include <QObject>
#include <QString>

#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

namespace zephra {

class PreferencesStore;

// The app's handle on the crash and hang reporter: it builds the collector,
// offers the views the consent switch and the area on screen, forwards log
// lines and problems, listens to every service call, saves and sends at the
// app's activation changes, installs the fatal-signal handler that writes
// crash files, and at launch reads the crash files of earlier runs, once at
// launch and once more 6 s later. Lives on the GUI thread.
class VigilHub : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool enabled READ enabled WRITE setEnabled NOTIFY enabledChanged)
    Q_PROPERTY(QString area READ areaText NOTIFY areaChanged)

public:
    static constexpr const char* lastCrashScanKey = "vigilLastCrashScan";
    static constexpr double rescanSeconds = 6;

    struct Dependencies {
        JSONObject info;
        std::shared_ptr<VigilDefaults> defaults;
        std::filesystem::path supportDirectory;
        std::vector<std::filesystem::path> crashDirectories;
        std::shared_ptr<ReportSending> sender; // absent: the built-in upload
        VigilAccessToken accessToken;
        Clock now = defaultClock();
        VigilCollector::WatchdogFactory watchdog; // absent: a 5 s watchdog of the GUI thread
        std::function<void(std::stop_token)> rescanDelay; // absent: 6 s
        std::string os;
        std::optional<std::string> model;
        // Whether the fatal-signal handler is installed (tests of the hub
        // itself leave it out: it is process-wide).
        bool installCrashHandler = true;
    };

    // The app's form: the bundle information, the preferences store, the
    // support folder and the token closure. Absent without a valid ingest URL.
    static std::unique_ptr<VigilHub> make(const JSONObject& info, std::shared_ptr<PreferencesStore> preferences,
        const std::filesystem::path& supportDirectory, VigilAccessToken accessToken);
    // Every dependency replaceable.
    static std::unique_ptr<VigilHub> make(Dependencies dependencies);
    ~VigilHub() override;

    static QString toggleTitle();
    static QString toggleCaption();
    // The folder the fatal-signal handler writes crash files into.
    static std::filesystem::path crashDirectory(const std::filesystem::path& supportDirectory);
    // "<distribution> (Linux <kernel release>)".
    static std::string operatingSystemText();

    bool enabled() const { return m_enabled; }
    void setEnabled(bool on);
    const std::optional<std::string>& area() const { return m_area; }
    QString areaText() const { return m_area ? QString::fromStdString(*m_area) : QString(); }
    void setArea(const std::string& area);

    void log(std::string_view line);
    void blocking(std::string area, std::string type, std::string message);
    void sessionRefused();
    void request(std::string area, std::string route, std::string method, std::optional<int> status, double durationMs, bool timedOut);
    void listenToHTTPCalls();
    void appBecameActive();
    void appWillResignActive();
    void appWillTerminate();

    // Runs the launch job once; the same handle on every call.
    std::shared_future<void> launch();

    VigilCollector& collector() { return *m_collector; }

signals:
    void enabledChanged();
    void areaChanged();

private:
    struct ScanResult {
        bool ran = false;
        std::set<std::string> sent;
    };
    // Clears the collector pointer that HTTP events from other threads read.
    struct ObserverTarget;

    VigilHub(Dependencies& dependencies, std::unique_ptr<VigilCollector> collector);
    ScanResult scanCrashes(Date since, const std::set<std::string>& skipping);
    void scheduleRescan(Date since, std::set<std::string> skipping);
    void installCrashHandler();

    bool m_enabled = true;
    std::optional<std::string> m_area;
    std::shared_ptr<VigilDefaults> m_defaults;
    std::vector<std::filesystem::path> m_crashDirectories;
    std::optional<IPSCrashReader::App> m_crashApp;
    std::function<void(std::stop_token)> m_rescanDelay;
    std::optional<std::shared_future<void>> m_launchTask;
    Clock m_now;
    std::filesystem::path m_crashDirectory;
    std::string m_os;
    bool m_installCrashHandler;
    std::shared_ptr<ObserverTarget> m_observerTarget;
    // Last: its threads (the chain, the loops, the rescan) end before the
    // rest of the hub goes.
    std::unique_ptr<VigilCollector> m_collector;
};

} // namespace zephra
