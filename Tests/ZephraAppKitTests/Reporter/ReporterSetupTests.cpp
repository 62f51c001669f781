// The app's reporter set-up: the hub hears service calls, the app's state
// changes and the account's refused renewals, and launches once.

#include "ZephraAppKit/Reporter/ReporterSetup.h"

#include "../Terminal/TerminalTestSupport.h"
#include "Peers/ScratchFolder.h"
#include "ZephraCodeKit/Settings/PreferencesStore.h"
#include "ZephraModelKit/Service/HTTPCallEvent.h"

#include <QGuiApplication>

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

namespace zephra {
namespace {

using testing::ScratchFolder;
using testing::waitUntil;

// Records every report and answers delivered. The lock lets the test read sent() while the hub
// sends from other threads; sent() returns a copy taken under the lock.
class RecordingSender final : public ReportSending {
public:
    SendOutcome send(const VigilReport& report, const std::optional<std::string>&, std::stop_token) override
    {
        std::lock_guard guard(m_lock);
        m_sent.push_back(report);
        return SendOutcome::delivered;
    }
    std::vector<VigilReport> sent()
    {
        std::lock_guard guard(m_lock);
        return m_sent;
    }

private:
    std::mutex m_lock;
    std::vector<VigilReport> m_sent;
};

// The ingest URL key decides whether a hub is made at all, as the first test shows by removing it.
JSONObject bundle()
{
    return JSONObject { { "ZephraVigilIngestURL", "https://ingest.example/api/v1/vigil" }, { "CFBundleShortVersionString", "1.2" },
        { "CFBundleVersion", "42" }, { "CFBundleExecutable", "zephra-one" }, { "CFBundleIdentifier", "org.zephraone.tests" } };
}

// Each fixture has its own support directory and in-memory defaults, so saved logs and preferences
// do not leak between tests.
struct ReporterFixture {
    ScratchFolder scratch;
    std::shared_ptr<VigilDefaults> defaults = VigilDefaults::inMemory();
    std::shared_ptr<RecordingSender> sender = std::make_shared<RecordingSender>();

    std::unique_ptr<VigilHub> hub()
    {
        VigilHub::Dependencies made;
        made.info = bundle();
        made.defaults = defaults;
        made.supportDirectory = scratch.path();
        // Crash reports are read only from under the scratch folder, never from the machine's real
        // ones.
        made.crashDirectories = IPSCrashReader::diagnosticReportsDirectories(scratch / "crashes");
        made.sender = sender;
        made.os = "Linux test";
        made.installCrashHandler = false;
        // The predicate never becomes true, so the wait ends only when the hub requests stop
        // through the token; the delayed rescan never runs in these tests.
        made.rescanDelay = [](std::stop_token token) {
            std::mutex lock;
            std::condition_variable_any never;
            std::unique_lock guard(lock);
            never.wait(guard, token, [] { return false; });
        };
        // A watchdog that never fires: hangs are not this test's business.
        made.watchdog = [](std::function<void(double)>) -> std::shared_ptr<VigilWatching> { return nullptr; };
        auto result = VigilHub::make(std::move(made));
        // Wiring happens only when make succeeded, since there is nothing to connect otherwise.
        if (result)
            ReporterSetup::wire(*result, QCoreApplication::instance());
        return result;
    }

    // Reads Vigil/logs.json from the support directory; while the file does not exist the stream
    // fails and the result is empty.
    std::string savedLogs() const
    {
        std::ifstream in(scratch / "Vigil" / "logs.json");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};

} // namespace

TEST(ReporterSetup, WithoutAnIngestAddressThereIsNoHub)
{
    ScratchFolder scratch;
    JSONObject info = bundle();
    info.remove("ZephraVigilIngestURL");
    auto preferences = PreferencesStore::inMemory();
    // make returns nothing, and it leaves the vigilInstall preference unwritten.
    EXPECT_FALSE(ReporterSetup::make(info, preferences, scratch.path(), {}, QCoreApplication::instance()));
    EXPECT_FALSE(preferences->value("vigilInstall"));
}

TEST(ReporterSetup, ServiceCallsAndTheAppsStateReachTheReporter)
{
    ReporterFixture f;
    auto hub = f.hub();
    ASSERT_TRUE(hub);
    // A 500 and then a 502 on the same path produce a single report, and it carries the later
    // status.
    HTTPCallMonitor::post(HTTPCallEvent::finished({ "/a", "GET", 500, 10, false }));
    HTTPCallMonitor::post(HTTPCallEvent::finished({ "/a", "GET", 502, 10, false }));
    hub->collector().settle();
    ASSERT_EQ(f.sender->sent().size(), 1u);
    EXPECT_EQ(f.sender->sent()[0].error.type, "HTTP 502");

    // Losing the focus saves the log lines.
    hub->log("opened a project");
    auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    ASSERT_TRUE(application);
    // Emitting the signal by hand stands in for the window losing focus; waitUntil polls because
    // the test does not assume the logs are written before emit returns.
    emit application->applicationStateChanged(Qt::ApplicationInactive);
    EXPECT_TRUE(waitUntil([&] { return f.savedLogs().find("opened a project") != std::string::npos; }));

    // Once the hub is gone, the same call and state change must reach nothing; install(nullptr)
    // then clears the monitor for later tests.
    hub.reset();
    HTTPCallMonitor::post(HTTPCallEvent::finished({ "/a", "GET", 502, 10, false })); // nobody listens
    emit application->applicationStateChanged(Qt::ApplicationActive); // nothing connected
    HTTPCallMonitor::install(nullptr);
}

TEST(ReporterSetup, ARefusedRenewalIsReportedOnceFromAnyThread)
{
    ReporterFixture f;
    auto hub = f.hub();
    auto hook = ReporterSetup::sessionEndedHook(*hub);
    // The hook runs on a thread other than the GUI thread.
    std::thread([&] { hook(); }).join();
    // Nothing is sent right after the join, so the hook hands its work onward rather than
    // reporting on the caller's thread; waitUntil then keeps settling until the report arrives.
    EXPECT_TRUE(f.sender->sent().empty()) << "handed to the GUI thread";
    EXPECT_TRUE(waitUntil([&] {
        hub->collector().settle();
        return !f.sender->sent().empty();
    }));
    ASSERT_EQ(f.sender->sent().size(), 1u);
    EXPECT_EQ(f.sender->sent()[0].error.type, "SessionEnded");
    EXPECT_EQ(f.sender->sent()[0].context->area, "account.session");

    hub.reset();
    // After the hub is reset the hook must do nothing, whether called on this thread or another;
    // processEvents runs whatever the second call queued.
    hook(); // the hub is gone: nothing happens
    std::thread([&] { hook(); }).join();
    QCoreApplication::processEvents();
    HTTPCallMonitor::install(nullptr);
}

TEST(ReporterSetup, LaunchLogsTheSignInLineAndStartsOnce)
{
    ReporterFixture f;
    auto hub = f.hub();
    // The second call passes an empty line; the last log line still ends with the first call's
    // line, so the second launch added nothing after it.
    auto first = ReporterSetup::launch(*hub, "conta: conectada");
    auto second = ReporterSetup::launch(*hub, "");
    first.wait();
    second.wait();
    auto lines = hub->collector().logs()->snapshot();
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(lines.back().ends_with("conta: conectada"));
    HTTPCallMonitor::install(nullptr);
}

} // namespace zephra
