#include "ZephraAppKit/Reporter/VigilHub.h"

#include "VigilKit/HangWatchdog.h"
#include "Peers/ScratchFolder.h"
#include "ZephraModelKit/Service/HTTPCallEvent.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace zephra {
namespace {

using testing::ScratchFolder;

// Records every upload; a test can wait for a number of them.
class RecordingSender final : public ReportSending {
public:
    // The report is appended under the lock and waiters are woken after the lock is released.
    SendOutcome send(const VigilReport& report, const std::optional<std::string>&, std::stop_token) override
    {
        {
            std::lock_guard guard(m_lock);
            m_sent.push_back(report);
        }
        m_changed.notify_all();
        return SendOutcome::delivered;
    }
    // Returns false after 60 s, so a missing report fails the ASSERT instead of hanging the run.
    bool waitFor(std::size_t count)
    {
        std::unique_lock lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::seconds(60), [&] { return m_sent.size() >= count; });
    }
    std::vector<VigilReport> sent()
    {
        std::lock_guard guard(m_lock);
        return m_sent;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<VigilReport> m_sent;
};

// A clock the watchdog reads: every reading is a tenth of a second later,
// so hangs are measured in readings, not in real time.
class SteppingUptime {
public:
    // The counter gives the time: the 10th reading is 1.0 s and the 50th is 5.0 s, however little
    // real time has passed.
    double read()
    {
        double now;
        {
            std::lock_guard guard(m_lock);
            now = ++m_readings * 0.1;
        }
        m_changed.notify_all();
        return now;
    }
    void waitForReadings(int more)
    {
        std::unique_lock lock(m_lock);
        // The target counts from the readings taken so far, so each call waits for `more` new
        // ones.
        int target = m_readings + more;
        m_changed.wait(lock, [&] { return m_readings >= target; });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    int m_readings = 0;
};

JSONObject bundle()
{
    return JSONObject { { "ZephraVigilIngestURL", "https://ingest.example/api/v1/vigil" }, { "CFBundleShortVersionString", "1.2" },
        { "CFBundleVersion", "42" }, { "ZephraCommit", "abcdef1" }, { "CFBundleExecutable", "vigil-crash-helper" },
        { "CFBundleIdentifier", "org.zephraone.tests" } };
}

class VigilHubTest : public ::testing::Test {
protected:
    VigilHub::Dependencies dependencies()
    {
        VigilHub::Dependencies made;
        made.info = bundle();
        made.defaults = defaults;
        made.supportDirectory = scratch.path();
        made.crashDirectories = IPSCrashReader::diagnosticReportsDirectories(scratch / "crashes");
        made.sender = sender;
        made.os = "Linux test";
        made.installCrashHandler = false;
        // Blocks until releaseRescan opens the gate or the hub requests stop through the token.
        made.rescanDelay = [this](std::stop_token token) {
            std::unique_lock lock(rescanLock);
            rescanGate.wait(lock, token, [this] { return rescanReleased; });
        };
        // The watchdog reads the stepping clock. Each ping is queued to the application object, so
        // it runs only when this thread processes events; answers counts the pings that ran.
        made.watchdog = [this](std::function<void(double)> onHang) -> std::shared_ptr<VigilWatching> {
            return std::make_shared<HangWatchdog>(5.0, 0.005, [this] { return uptime.read(); },
                // Pings may outlive the test: they hold what they count.
                [answers = answers](std::function<void()> work) {
                    QMetaObject::invokeMethod(QCoreApplication::instance(), [answers, work = std::move(work)] {
                        work();
                        ++*answers;
                    }, Qt::QueuedConnection);
                },
                std::move(onHang));
        };
        return made;
    }

    // The flag is set under the lock before the notify, so a waiter checking its predicate cannot
    // miss the release.
    void releaseRescan()
    {
        {
            std::lock_guard guard(rescanLock);
            rescanReleased = true;
        }
        rescanGate.notify_all();
    }

    // The rescan fields and answers are shared with the lambdas that dependencies() hands to the
    // hub.
    ScratchFolder scratch;
    std::shared_ptr<VigilDefaults> defaults = VigilDefaults::inMemory();
    std::shared_ptr<RecordingSender> sender = std::make_shared<RecordingSender>();
    SteppingUptime uptime;
    std::shared_ptr<std::atomic<int>> answers = std::make_shared<std::atomic<int>>(0);
    std::mutex rescanLock;
    std::condition_variable_any rescanGate;
    bool rescanReleased = false;
};

// The test thread is the GUI thread. While it blocks in waitFor and waitForReadings it answers no
// ping, so the watchdog's clock runs on until it reports a hang.
TEST_F(VigilHubTest, ABlockedGUIThreadMakesOneHangReportWithTheLogLines)
{
    auto hub = VigilHub::make(dependencies());
    ASSERT_TRUE(hub);
    hub->setArea("code");
    hub->log("opened a project");
    hub->launch();
    releaseRescan();
    // Block the GUI thread until the report is out, then a while longer.
    ASSERT_TRUE(sender->waitFor(1));
    // 100 more readings is 10 s on the watchdog's clock, still blocked, yet the report count below
    // must stay at one.
    uptime.waitForReadings(100);
    // Answers the pings that were queued while blocked.
    QCoreApplication::processEvents();
    hub->collector().settle();
    auto sent = sender->sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].kind, VigilReport::Kind::hang);
    EXPECT_EQ(sent[0].error.type, "Hang");
    EXPECT_EQ(sent[0].error.message, "Tela travada por 5 s");
    EXPECT_EQ(sent[0].context->area, "code");
    // The first log line is the one setArea wrote, then the explicit log call.
    ASSERT_EQ(sent[0].logs.size(), 2u);
    EXPECT_TRUE(sent[0].logs[0].ends_with(" área: code"));
    EXPECT_TRUE(sent[0].logs[1].ends_with(" opened a project"));
}

TEST_F(VigilHubTest, AShortBlockMakesNoReport)
{
    auto hub = VigilHub::make(dependencies());
    hub->launch();
    releaseRescan();
    // Each block is 30 readings, 3 s on the watchdog's clock. The loop then waits until a ping is
    // answered, so no unanswered stretch reaches the watchdog's threshold.
    for (int block = 0; block < 3; ++block) {
        uptime.waitForReadings(30); // three seconds on the watchdog's clock
        int before = answers->load();
        while (answers->load() == before)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    hub->collector().settle();
    hub.reset();
    EXPECT_TRUE(sender->sent().empty());
}

TEST_F(VigilHubTest, WithoutAnIngestURLThereIsNoHubAndNoPreference)
{
    auto made = dependencies();
    made.info.remove("ZephraVigilIngestURL");
    EXPECT_FALSE(VigilHub::make(std::move(made)));
    // make fails before the vigilInstall preference is written.
    EXPECT_FALSE(defaults->value("vigilInstall"));
}

TEST_F(VigilHubTest, TheSwitchAndTheAreaNotifyOnlyOnChange)
{
    auto hub = VigilHub::make(dependencies());
    int enabledSignals = 0;
    int areaSignals = 0;
    QObject::connect(hub.get(), &VigilHub::enabledChanged, [&] { ++enabledSignals; });
    QObject::connect(hub.get(), &VigilHub::areaChanged, [&] { ++areaSignals; });
    // Reporting is on by default here, so setting true emits nothing; the second setArea("chat")
    // repeats the value and emits nothing either.
    hub->setEnabled(true);
    hub->setArea("chat");
    hub->setArea("chat");
    EXPECT_EQ(enabledSignals, 0);
    EXPECT_EQ(areaSignals, 1);
    hub->setEnabled(false);
    EXPECT_EQ(enabledSignals, 1);
    // Turning reporting off is stored in the defaults.
    EXPECT_EQ(defaults->value("vigilEnabled"), JSONValue(false));
    EXPECT_EQ(VigilHub::toggleTitle(), QString::fromUtf8("Enviar relatórios de erro"));
}

TEST_F(VigilHubTest, ServiceCallsReachTheCollectorUntilTheHubGoes)
{
    auto hub = VigilHub::make(dependencies());
    hub->listenToHTTPCalls();
    // The 500 and then the 502 on /a make one report, carrying the 502; the session end on /b
    // makes a second.
    HTTPCallMonitor::post(HTTPCallEvent::finished({ "/a", "GET", 500, 10, false }));
    HTTPCallMonitor::post(HTTPCallEvent::finished({ "/a", "GET", 502, 10, false }));
    HTTPCallMonitor::post(HTTPCallEvent::sessionEnded("/b"));
    hub->collector().settle();
    auto sent = sender->sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].error.type, "HTTP 502");
    EXPECT_EQ(sent[0].error.message, "GET /a respondeu 502");
    EXPECT_EQ(sent[1].error.message, "401 unauthorized em /b depois de renovar o token");
    hub.reset();
    // The hub is gone, so this call is posted only to show that nothing reaches it.
    HTTPCallMonitor::post(HTTPCallEvent::finished({ "/a", "GET", 500, 10, true }));
    HTTPCallMonitor::install(nullptr);
}

// A crash file of this app, as the signal handler writes it.
void writeCrash(const std::filesystem::path& folder, const std::string& incident, Date modified)
{
    // The header names this app, its bundle and versions exactly as bundle() does, so the hub
    // takes the file as its own app's crash.
    std::string header = R"({"app_name":"vigil-crash-helper","bundleID":"org.zephraone.tests","app_version":"1.2","build_version":"42","bug_type":"309","incident_id":")"
        + incident + R"(","timestamp":"2026-12-17 01:00:00.00 +0000"})";
    std::string body = R"({"exception":{"type":"SIGSEGV","subtype":"SEGV_MAPERR at 0x10"},"faultingThread":0,"threads":[{"frames":[]}]})";
    auto path = folder / ("vigil-crash-helper-" + incident + ".ips");
    testing::writeText(path, header + "\n" + body);
    // last_write_time uses the file clock, not Date, so the wanted time is applied as an offset
    // from the file clock's now.
    std::filesystem::last_write_time(path,
        std::filesystem::file_time_type::clock::now() + std::chrono::duration_cast<std::filesystem::file_time_type::duration>(
            std::chrono::duration<double>(modified.unixSeconds() - Date::now().unixSeconds())));
}

TEST_F(VigilHubTest, LaunchScansTwiceAndNeverSendsACrashTwice)
{
    Date launchTime = Date::now();
    // Stored cutoff: one hour before launch, so both crash files lie after it.
    defaults->set("vigilLastCrashScan", launchTime.adding(-3600).secondsSinceReferenceDate());
    // Written 60 s before launch; the second file, 3 s before launch, is too young for the first
    // scan.
    writeCrash(scratch / "crashes", "11111111-1111-4111-8111-111111111111", launchTime.adding(-60));
    writeCrash(scratch / "crashes", "22222222-2222-4222-8222-222222222222", launchTime.adding(-3)); // too young at first

    auto made = dependencies();
    made.now = [launchTime] { return launchTime; };
    auto hub = VigilHub::make(made);
    auto first = hub->launch();
    EXPECT_EQ(hub->launch().valid(), first.valid());
    first.wait();
    hub->collector().settle();
    ASSERT_EQ(sender->sent().size(), 1u);
    EXPECT_EQ(sender->sent()[0].id, "11111111-1111-4111-8111-111111111111");
    auto cutoff = defaults->value("vigilLastCrashScan")->doubleValue();
    // The cutoff becomes launch − 5 s. A crash younger than 5 s is left for a later scan rather
    // than skipped for good.
    EXPECT_EQ(*cutoff, launchTime.adding(-5).secondsSinceReferenceDate());

    // The next launch, 6 s later: the young one has settled; the first lies
    // before the stored cutoff.
    Date later = launchTime.adding(6);
    // Six seconds on, the young crash is 9 s old and lies after the launch − 5 s cutoff, while the
    // first crash at −60 s lies before it and is not sent again.
    hub.reset();
    made.now = [later] { return later; };
    auto again = VigilHub::make(made);
    again->launch().wait();
    again->collector().settle();
    auto sent = sender->sent();
    ASSERT_EQ(sent.size(), 2u) ;
    EXPECT_EQ(sent[1].id, "22222222-2222-4222-8222-222222222222");
}

TEST_F(VigilHubTest, TheRescanReadsWhatTheFirstScanFoundTooYoung)
{
    Date launchTime = Date::now();
    defaults->set("vigilLastCrashScan", launchTime.adding(-3600).secondsSinceReferenceDate());
    writeCrash(scratch / "crashes", "22222222-2222-4222-8222-222222222222", launchTime.adding(-3));
    std::atomic<double> offset { 0 };
    auto made = dependencies();
    // The clock reads launch + offset, so the test can move time forward between the first scan
    // and the rescan.
    made.now = [launchTime, &offset] { return launchTime.adding(offset.load()); };
    auto hub = VigilHub::make(made);
    hub->launch().wait();
    EXPECT_TRUE(sender->sent().empty());
    // At +6 s the crash written at −3 s is 9 s old, and the released rescan sends it.
    offset = 6;
    releaseRescan();
    ASSERT_TRUE(sender->waitFor(1));
    hub->collector().settle();
    EXPECT_EQ(sender->sent().size(), 1u);
}

TEST_F(VigilHubTest, WithReportingOffNothingIsReadButTheCutoffMoves)
{
    Date launchTime = Date::now();
    defaults->set("vigilEnabled", false);
    defaults->set("vigilLastCrashScan", launchTime.adding(-3600).secondsSinceReferenceDate());
    writeCrash(scratch / "crashes", "11111111-1111-4111-8111-111111111111", launchTime.adding(-60));
    auto made = dependencies();
    made.now = [launchTime] { return launchTime; };
    auto hub = VigilHub::make(made);
    hub->launch().wait();
    hub->collector().settle();
    EXPECT_TRUE(sender->sent().empty());
    // The cutoff still moves to launch − 5 s, so a crash found while reporting was off is not sent
    // later.
    EXPECT_EQ(defaults->value("vigilLastCrashScan")->doubleValue(), launchTime.adding(-5).secondsSinceReferenceDate());
}

} // namespace
} // namespace zephra
