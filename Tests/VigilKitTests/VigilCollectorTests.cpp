#include "VigilKit/VigilCollector.h"

#include "Peers/ScratchFolder.h"
#include "ZephraModelKit/Support/Text.h"
#include "ZephraModelKit/Support/UUID.h"

#include <gtest/gtest.h>

namespace zephra {
namespace {

using testing::ScratchFolder;

class RecordingSender final : public ReportSending {
public:
    // send may run on the collector's own tasks, so appends and reads are guarded by one mutex.
    // Every report counts as delivered.
    SendOutcome send(const VigilReport& report, const std::optional<std::string>&, std::stop_token) override
    {
        std::lock_guard guard(lock);
        sent.push_back(report);
        return SendOutcome::delivered;
    }
    std::vector<VigilReport> reports()
    {
        std::lock_guard guard(lock);
        return sent;
    }
    std::mutex lock;
    std::vector<VigilReport> sent;
};

class CountingWatcher final : public VigilWatching {
public:
    void start() override { ++starts; }
    void stop() override { ++stops; }
    // The counters are atomic because the collector may start or stop the watcher from another
    // thread.
    std::atomic<int> starts { 0 };
    std::atomic<int> stops { 0 };
};

class VigilCollectorTest : public ::testing::Test {
protected:
    VigilCollector::Dependencies dependencies()
    {
        VigilCollector::Dependencies made;
        made.info = JSONObject { { "ZephraVigilIngestURL", "https://ingest.example/v" }, { "CFBundleShortVersionString", "1.2" },
            { "CFBundleVersion", "42" }, { "ZephraCommit", "abcdef1" }, { "CFBundleExecutable", "zephra-one" } };
        made.origin = "linux";
        made.os = "Linux test";
        made.defaults = defaults;
        made.folder = scratch / "Vigil";
        made.sender = sender;
        // The clock always reads 800,000,000 s past the reference date, which is what
        // reportingSince is checked against.
        made.now = [] { return Date::fromSecondsSinceReferenceDate(800'000'000); };
        made.locale = "pt_BR";
        // Keeps the collector's hang callback in hang, and always returns the same watcher so its
        // counts add up across collectors.
        made.watchdog = [this](std::function<void(double)> onHang) {
            hang = std::move(onHang);
            return watcher;
        };
        return made;
    }

    ScratchFolder scratch;
    std::shared_ptr<VigilDefaults> defaults = VigilDefaults::inMemory();
    std::shared_ptr<RecordingSender> sender = std::make_shared<RecordingSender>();
    std::shared_ptr<CountingWatcher> watcher = std::make_shared<CountingWatcher>();
    std::function<void(double)> hang;
};

TEST_F(VigilCollectorTest, NeedsAnHTTPSIngestURL)
{
    struct Case {
        JSONValue value;
        bool accepted;
    };
    // A plain-http URL, https with no host, blanks and a number are refused. A https URL padded
    // with whitespace is accepted once trimmed.
    for (const auto& [value, accepted] : std::vector<Case> { { "http://ingest.example/v", false }, { "https://", false },
             { "   ", false }, { 3, false }, { " \n https://ingest.example/v \n", true } }) {
        // The accepted case comes last, so this checks that the refused cases before it left no
        // vigilInstall behind.
        if (accepted)
            EXPECT_FALSE(defaults->value("vigilInstall")) << "a refused URL writes no preference";
        auto made = dependencies();
        made.info.set("ZephraVigilIngestURL", value);
        EXPECT_EQ(VigilCollector::make(std::move(made)) != nullptr, accepted) << value.serialized();
    }
}

TEST_F(VigilCollectorTest, FirstConstructionWritesItsPreferencesOnce)
{
    auto collector = VigilCollector::make(dependencies());
    auto install = defaults->value("vigilInstall")->stringValue();
    ASSERT_TRUE(install && UUID::parse(*install));
    // The generated install id is a lowercase UUID.
    EXPECT_EQ(*install, text::lowercased(*install));
    EXPECT_TRUE(collector->enabled());
    EXPECT_EQ(collector->reportingSince(), Date::fromSecondsSinceReferenceDate(800'000'000));
    defaults->set("vigilInstall", "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    auto second = VigilCollector::make(dependencies());
    // A valid uppercase UUID already stored is kept as it stands.
    EXPECT_EQ(defaults->value("vigilInstall")->stringValue(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    defaults->set("vigilInstall", "not a uuid");
    auto third = VigilCollector::make(dependencies());
    // A stored value that is not a UUID is replaced.
    EXPECT_NE(defaults->value("vigilInstall")->stringValue(), "not a uuid");
}

TEST_F(VigilCollectorTest, SecondServerErrorInARowIsReported)
{
    auto collector = VigilCollector::make(dependencies());
    collector->callFinished("/a", "GET", 500, 10, false);
    collector->callFinished("/a", "GET", 502, 10, false);
    // After /a is reported at 502, the 503 starts a new run rather than counting as a third
    // failure.
    collector->callFinished("/a", "GET", 503, 10, false); // a new run
    collector->callFinished("/b", "GET", 500, 10, false);
    collector->callFinished("/b", "GET", 200, 10, false);
    // The 200 ends the /b run, so the later 500 is only the first of a new one.
    collector->callFinished("/b", "GET", 500, 10, false);
    collector->callFinished("/c", "GET", 500, 10, false);
    collector->callFinished("/c", "GET", std::nullopt, 10, false);
    // The call without a status neither counts nor ends the /c run, so this 500 is the second in a
    // row.
    collector->callFinished("/c", "GET", 500, 10, false);
    collector->callFinished("/d", "GET", 500, 10, false);
    // GET and POST to /d are kept apart, so neither reaches two.
    collector->callFinished("/d", "POST", 500, 10, false);
    collector->settle();
    auto sent = sender->reports();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].error.type, "HTTP 502");
    EXPECT_EQ(sent[0].error.message, "GET /a respondeu 502");
    EXPECT_EQ(sent[0].context->area, "request");
    EXPECT_EQ(sent[1].error.message, "GET /c respondeu 500");
}

TEST_F(VigilCollectorTest, ATimeOutIsLoggedAndReported)
{
    auto collector = VigilCollector::make(dependencies());
    collector->callFinished("/a", "GET", 200, 134.4, false);
    collector->callFinished("/slow", "POST", std::nullopt, 12.5, true);
    collector->callFinished("/gone", "GET", std::nullopt, 12.49, false);
    collector->settle();
    auto lines = collector->logs()->snapshot();
    ASSERT_GE(lines.size(), 3u);
    // Durations are printed as whole milliseconds: 134.4 gives 134, 12.5 gives 13 and 12.49 gives
    // 12. A missing status is shown as "-".
    EXPECT_TRUE(lines[0].ends_with(" http GET /a 200 134 ms"));
    EXPECT_TRUE(lines[1].ends_with(" http POST /slow - 13 ms (tempo esgotado)"));
    EXPECT_TRUE(lines[2].ends_with(" http GET /gone - 12 ms"));
    auto sent = sender->reports();
    // Only the call flagged as timed out is reported; the call with no status and no time-out is
    // only logged.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].error.type, "Timeout");
    EXPECT_EQ(sent[0].error.message, "POST /slow não respondeu a tempo");
}

TEST_F(VigilCollectorTest, SwitchingOffErasesAndStopsEverything)
{
    auto collector = VigilCollector::make(dependencies());
    EXPECT_TRUE(collector->start());
    // A second start returns false and starts no second watcher.
    EXPECT_FALSE(collector->start());
    EXPECT_EQ(watcher->starts.load(), 1);
    collector->log("hello");
    collector->saveLogsNow();
    EXPECT_TRUE(std::filesystem::exists(scratch / "Vigil" / "logs.json"));
    // Turning off stops the watcher, empties the logs, deletes logs.json and saves vigilEnabled as
    // false.
    collector->setEnabled(false);
    collector->settle();
    EXPECT_EQ(watcher->stops.load(), 1);
    EXPECT_TRUE(collector->logs()->snapshot().empty());
    EXPECT_FALSE(std::filesystem::exists(scratch / "Vigil" / "logs.json"));
    EXPECT_EQ(defaults->value("vigilEnabled"), JSONValue(false));
    collector->log("ignored");
    collector->blocking("code", "Broken", "ignored");
    // While off, logs, blocking problems and hangs are all dropped.
    hang(7);
    collector->settle();
    EXPECT_TRUE(collector->logs()->snapshot().empty());
    EXPECT_TRUE(sender->reports().empty());
    collector->setEnabled(true);
    // Turning back on starts the watcher again.
    EXPECT_EQ(watcher->starts.load(), 2);
}

TEST_F(VigilCollectorTest, ConstructedOffItEmptiesTheQueueAndStartsNoWatcher)
{
    defaults->set("vigilEnabled", false);
    auto queueFile = scratch / "Vigil" / "queue" / "0000000000001-x.json";
    testing::writeText(queueFile, "{}");
    // Built while vigilEnabled is false, the collector deletes queued files, and its start does
    // not start the watcher.
    auto collector = VigilCollector::make(dependencies());
    collector->start();
    collector->settle();
    EXPECT_EQ(watcher->starts.load(), 0);
    EXPECT_FALSE(std::filesystem::exists(queueFile));
}

TEST_F(VigilCollectorTest, HangsAndBlockingProblemsCarryTheArea)
{
    auto collector = VigilCollector::make(dependencies());
    collector->setArea("studio");
    // A hang of 6.5 s is reported as 6 s, and it carries the area set before it.
    hang(6.5);
    collector->sessionEnded("/a");
    collector->settle();
    collector.reset(); // joins the hang's task
    // Sent, or still queued when the collector's end stopped the upload.
    auto sent = sender->reports();
    // The reset can stop an upload midway, so queued reports not yet sent are added in by id, and
    // each report is counted once.
    for (auto& queued : ReportQueue(scratch / "Vigil" / "queue", 20, 5'000'000).pending()) {
        if (std::none_of(sent.begin(), sent.end(), [&](const auto& report) { return report.id == queued.id; }))
            sent.push_back(queued);
    }
    ASSERT_EQ(sent.size(), 2u);
    // The two reports are sorted by error type so they can be checked in a fixed order.
    std::sort(sent.begin(), sent.end(), [](const auto& a, const auto& b) { return a.error.type < b.error.type; });
    EXPECT_EQ(sent[0].error.message, "Tela travada por 6 s");
    EXPECT_EQ(sent[0].context->area, "studio");
    EXPECT_EQ(sent[1].error.message, "401 unauthorized em /a depois de renovar o token");
    EXPECT_EQ(sent[1].context->area, "account.session");
    // The device carries the os and locale from the dependencies.
    EXPECT_EQ(sent[1].device, VigilReport::Device("Linux test", std::nullopt, "pt_BR"));
}

} // namespace
} // namespace zephra
