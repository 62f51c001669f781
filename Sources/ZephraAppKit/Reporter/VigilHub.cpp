/*
 * Builds a VigilCollector from the app's information and drives it for the app's lifetime. It
 * adapts the preferences store as the reporter's defaults, fills in a default clock, watchdog and
 * rescan delay, and forwards logs, problems and activation changes. Service-call events arrive on
 * other threads through a shared ObserverTarget whose collector pointer is read under a mutex and
 * cleared by the destructor. launch starts the collector and installs the crash handler when
 * reporting is on. It then queues a scan of crash files since the stored date, and a second scan
 * after the delay that skips incidents already sent. Each scan stores the date the next one starts
 * from.
 */
#include "ZephraAppKit/Reporter/VigilHub.h"

#include "VigilKit/CrashHandler.h"
#include "VigilKit/CrashSymbolizer.h"
#include "VigilKit/HangWatchdog.h"
#include "VigilKit/VigilText.h"
#include "ZephraCodeKit/Settings/PreferencesStore.h"
#include "ZephraModelKit/Service/HTTPCallEvent.h"
#include "ZephraModelKit/Support/Text.h"
#include "ZephraQtSupport/QueuedCall.h"

#include <QCoreApplication>
#include <QPointer>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sys/utsname.h>

namespace zephra {

namespace {

// The preferences store as the reporter sees it; a failed write is the
// store's to report and never stops the reporter.
class PreferencesDefaults final : public VigilDefaults {
public:
    explicit PreferencesDefaults(std::shared_ptr<PreferencesStore> store)
        : m_store(std::move(store))
    {
    }
    std::optional<JSONValue> value(std::string_view key) const override { return m_store->value(key); }
    void set(std::string_view key, JSONValue value) override
    {
        try {
            m_store->set(key, std::move(value));
        } catch (const std::exception&) {
        }
    }

private:
    std::shared_ptr<PreferencesStore> m_store;
};

std::string infoText(const JSONObject& info, std::string_view key)
{
    if (auto* value = info.find(key); value && value->asString())
        return *value->asString();
    return {};
}

// Work for the GUI thread, from the watchdog's thread.
void postToGUIThread(std::function<void()> work)
{
    // Without an application instance the work is dropped.
    if (auto* application = QCoreApplication::instance())
        postQueued(application, std::move(work));
}

void sleepInterruptibly(std::stop_token token, double seconds)
{
    std::mutex lock;
    std::condition_variable_any woken;
    std::unique_lock guard(lock);
    // The predicate is always false, so the wait ends only when the time runs out or a stop is
    // asked; the local mutex exists only to meet the wait's interface.
    woken.wait_for(guard, token, std::chrono::duration<double>(seconds), [] { return false; });
}

} // namespace

struct VigilHub::ObserverTarget {
    std::mutex lock;
    // Null once the hub is destroyed; HTTP callbacks test it under `lock` before use.
    VigilCollector* collector = nullptr;
};

std::string VigilHub::operatingSystemText()
{
    std::string distribution = "Linux";
    std::ifstream release("/etc/os-release");
    for (std::string line; std::getline(release, line);) {
        // The last PRETTY_NAME line wins, and a missing file leaves "Linux"; PRETTY_NAME="Example
        // OS 1" with kernel 6.1.0 gives "Example OS 1 (Linux 6.1.0)".
        if (line.rfind("PRETTY_NAME=", 0) == 0) {
            // 12 is the length of "PRETTY_NAME=".
            distribution = line.substr(12);
            // Quotes are removed only when the value both starts and ends with one.
            if (distribution.size() >= 2 && distribution.front() == '"' && distribution.back() == '"')
                distribution = distribution.substr(1, distribution.size() - 2);
        }
    }
    utsname name {};
    // If uname fails, only the distribution is returned.
    if (uname(&name) == 0)
        return distribution + " (Linux " + name.release + ")";
    return distribution;
}

std::filesystem::path VigilHub::crashDirectory(const std::filesystem::path& supportDirectory)
{
    return supportDirectory / "Vigil" / "DiagnosticReports";
}

QString VigilHub::toggleTitle()
{
    // Built on the first call, then the same text is returned on every call.
    static const QString text = QString::fromUtf8(VigilText::toggleTitle);
    return text;
}

QString VigilHub::toggleCaption()
{
    static const QString text = QString::fromUtf8(VigilText::toggleCaption);
    return text;
}

std::unique_ptr<VigilHub> VigilHub::make(const JSONObject& info, std::shared_ptr<PreferencesStore> preferences,
    const std::filesystem::path& supportDirectory, VigilAccessToken accessToken)
{
    Dependencies dependencies;
    dependencies.info = info;
    dependencies.defaults = std::make_shared<PreferencesDefaults>(std::move(preferences));
    dependencies.supportDirectory = supportDirectory;
    dependencies.crashDirectories = IPSCrashReader::diagnosticReportsDirectories(crashDirectory(supportDirectory));
    dependencies.accessToken = std::move(accessToken);
    dependencies.os = operatingSystemText();
    dependencies.model = VigilCollector::hardwareModel();
    return make(std::move(dependencies));
}

std::unique_ptr<VigilHub> VigilHub::make(Dependencies dependencies)
{
    VigilCollector::Dependencies collector;
    collector.info = dependencies.info;
    collector.origin = "linux";
    collector.os = dependencies.os;
    collector.model = dependencies.model;
    collector.defaults = dependencies.defaults;
    // The collector's folder is the parent of crashDirectory's folder, under the same support
    // directory.
    collector.folder = dependencies.supportDirectory / "Vigil";
    collector.sender = dependencies.sender;
    collector.accessToken = dependencies.accessToken;
    collector.now = dependencies.now;
    collector.watchdog = dependencies.watchdog;
    if (!collector.watchdog) {
        // The watchdog posts its checks to the GUI thread through postToGUIThread, so it watches
        // that thread.
        collector.watchdog = [](std::function<void(double)> onHang) -> std::shared_ptr<VigilWatching> {
            return std::make_shared<HangWatchdog>(5.0, 1.0, HangWatchdog::defaultUptime(), postToGUIThread, std::move(onHang));
        };
    }
    auto made = VigilCollector::make(std::move(collector));
    // No collector means no hub; see the header's note on the ingest URL.
    if (!made)
        return nullptr;
    // The constructor is private, so make cannot use make_unique.
    return std::unique_ptr<VigilHub>(new VigilHub(dependencies, std::move(made)));
}

VigilHub::VigilHub(Dependencies& dependencies, std::unique_ptr<VigilCollector> collector)
    : m_defaults(dependencies.defaults)
    , m_crashDirectories(dependencies.crashDirectories)
    , m_rescanDelay(dependencies.rescanDelay)
    , m_now(dependencies.now ? dependencies.now : defaultClock())
    , m_crashDirectory(crashDirectory(dependencies.supportDirectory))
    , m_os(dependencies.os)
    , m_installCrashHandler(dependencies.installCrashHandler)
    , m_observerTarget(std::make_shared<ObserverTarget>())
    , m_collector(std::move(collector))
{
    // The hub starts from the collector's stored consent, not from the member's default.
    m_enabled = m_collector->enabled();
    m_observerTarget->collector = m_collector.get();
    if (!m_rescanDelay)
        m_rescanDelay = [](std::stop_token token) { sleepInterruptibly(std::move(token), rescanSeconds); };
    const JSONObject& info = dependencies.info;
    auto* bundleID = info.find("CFBundleIdentifier");
    auto* version = info.find("CFBundleShortVersionString");
    auto* build = info.find("CFBundleVersion");
    // m_crashApp is set only when all three strings are present. Without it, no crash handler is
    // installed and scans report nothing, but they still advance the stored scan date.
    if (bundleID && bundleID->asString() && version && version->asString() && build && build->asString())
        m_crashApp = IPSCrashReader::App { m_collector->appName(), *bundleID->asString(), *version->asString(), *build->asString() };
}

VigilHub::~VigilHub()
{
    // Taking the lock lets a callback already running on another thread finish first; later
    // callbacks see null and return.
    std::lock_guard guard(m_observerTarget->lock);
    m_observerTarget->collector = nullptr;
}

void VigilHub::installCrashHandler()
{
    // The handler is process-wide, so a second install is skipped when one is already present.
    if (!m_installCrashHandler || !m_crashApp || CrashHandler::isInstalled())
        return;
    CrashHandler::install(m_crashDirectory, { m_crashApp->name, m_crashApp->bundleID, m_crashApp->version, m_crashApp->build, m_os });
}

void VigilHub::setEnabled(bool on)
{
    // The collector is told even when nothing changed; only the signal depends on a change.
    bool changed = m_enabled != on;
    m_enabled = on;
    m_collector->setEnabled(on);
    // Crash files are written only while reporting is on.
    if (m_installCrashHandler && m_launchTask) {
        if (on)
            installCrashHandler();
        else
            CrashHandler::uninstall();
    }
    if (changed)
        emit enabledChanged();
}

void VigilHub::setArea(const std::string& area)
{
    // Repeating the current area does nothing, while the first call always emits and logs.
    if (m_area && *m_area == area)
        return;
    m_area = area;
    emit areaChanged();
    m_collector->setArea(area);
    m_collector->log("área: " + area);
}

void VigilHub::log(std::string_view line)
{
    m_collector->log(line);
}

void VigilHub::blocking(std::string area, std::string type, std::string message)
{
    m_collector->blocking(std::move(area), std::move(type), std::move(message));
}

void VigilHub::sessionRefused()
{
    m_collector->blocking("account.session", "SessionEnded", "a conta recusou a renovação do token");
}

void VigilHub::request(std::string area, std::string route, std::string method, std::optional<int> status, double durationMs, bool timedOut)
{
    m_collector->request(std::move(area), std::move(route), std::move(method), status, durationMs, timedOut);
}

void VigilHub::listenToHTTPCalls()
{
    // The callback holds the target weakly, so once the hub and its target are gone the lock fails
    // and events are ignored.
    std::weak_ptr<ObserverTarget> weak = m_observerTarget;
    HTTPCallMonitor::install([weak](const HTTPCallEvent& event) {
        auto target = weak.lock();
        if (!target)
            return;
        std::lock_guard guard(target->lock);
        if (!target->collector)
            return;
        // Event kinds other than these two are ignored.
        if (auto* finished = event.as<HTTPCallEvent::Finished>()) {
            const auto& record = finished->record;
            target->collector->callFinished(record.path, record.method, record.status, record.durationMs, record.timedOut);
        } else if (auto* ended = event.as<HTTPCallEvent::SessionEnded>()) {
            target->collector->sessionEnded(ended->path);
        }
    });
}

void VigilHub::appBecameActive()
{
    // Becoming active flushes, leaving saves logs, and quitting saves them with saveLogsNow.
    m_collector->flush();
}

void VigilHub::appWillResignActive()
{
    m_collector->saveLogs();
}

void VigilHub::appWillTerminate()
{
    m_collector->saveLogsNow();
}

std::shared_future<void> VigilHub::launch()
{
    // Later calls return the first call's future and start no new scan.
    if (m_launchTask)
        return *m_launchTask;
    m_collector->start();
    // With reporting off at launch no handler is installed; turning it on later installs one,
    // since m_launchTask is then set.
    if (m_enabled)
        installCrashHandler();
    std::optional<Date> stored;
    // The date is stored as seconds since the reference date; a non-numeric value is ignored.
    if (auto value = m_defaults->value(lastCrashScanKey); value && value->doubleValue())
        stored = Date::fromSecondsSinceReferenceDate(*value->doubleValue());
    // The collector joins its chain before the hub goes, so the job may use `this`.
    m_launchTask = m_collector->enqueue([this, stored](std::stop_token token) {
        // With no stored date the scan starts from the current time.
        Date since = stored ? *stored : m_now();
        if (token.stop_requested())
            return;
        auto result = scanCrashes(since, {});
        // The rescan is scheduled only when the scan ran, and it skips the incident IDs this scan
        // sent.
        if (result.ran)
            scheduleRescan(since, std::move(result.sent));
    });
    return *m_launchTask;
}

VigilHub::ScanResult VigilHub::scanCrashes(Date since, const std::set<std::string>& skipping)
{
    // One clock reading serves both the reader and the date stored for the next scan.
    Date scanTime = m_now();
    ScanResult result;
    // With reporting off nothing is read, but the stored date still advances and the engine is
    // still flushed.
    result.ran = m_collector->enabled();
    if (result.ran && m_crashApp) {
        auto crashes = IPSCrashReader::newCrashes(m_crashDirectories, *m_crashApp, since, m_collector->logs().get(), scanTime);
        for (const auto& crash : crashes) {
            // This keeps the rescan from sending an incident the launch scan already sent.
            if (skipping.contains(crash.incidentID))
                continue;
            result.sent.insert(crash.incidentID);
            // Crash files of our own handler carry offsets only.
            VigilProblem problem = crash.problem;
            // A copy is symbolized so the reader's crash record is left unchanged.
            CrashSymbolizer::symbolize(problem.frames);
            m_collector->engine().report(problem);
        }
    }
    // The date is stored whether or not anything was found, so the next launch starts from it.
    m_defaults->set(lastCrashScanKey, IPSCrashReader::nextSince(scanTime).secondsSinceReferenceDate());
    m_collector->engine().flush();
    return result;
}

void VigilHub::scheduleRescan(Date since, std::set<std::string> skipping)
{
    m_collector->own([this, since, skipping = std::move(skipping)](std::stop_token token) {
        // The delay runs in a task the collector owns, and the collector's stop token can cut it
        // short.
        m_rescanDelay(token);
        if (token.stop_requested())
            return;
        // The rescan runs as a job on the collector's chain, so it never overlaps the launch scan.
        // It uses the original `since` together with the skip set.
        auto done = m_collector->enqueue([this, since, skipping](std::stop_token jobToken) {
            if (!jobToken.stop_requested())
                scanCrashes(since, skipping);
        });
        // Waiting keeps the owned task alive until the rescan finishes.
        done.wait();
    });
}

} // namespace zephra
