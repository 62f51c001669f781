/*
 * Tests VigilEngine, which turns a problem into a report, passes it through a rate limit, stores
 * it in a ReportQueue and flushes the queue through a ReportSending sender. The fixture wires the
 * engine to a scripted sender, a clock moved by assigning `seconds`, and one LogBuffer that tests
 * read both for the engine's own diagnostics and for the log lines carried by reports. Holding and
 * releasing sends lets a test fill the queue before a flush, and the sender's script decides each
 * send's outcome in order.
 */
#include "VigilKit/VigilEngine.h"

#include "Peers/ScratchFolder.h"

#include <gtest/gtest.h>

#include <deque>

namespace zephra {
namespace {

using testing::ScratchFolder;

// Answers from a script (delivered when it runs out) and records what it got.
class ScriptedSender final : public ReportSending {
public:
    // Records every attempt under the lock before answering, so a test sees failed sends too; with
    // the script used up it answers delivered, so a test scripts only the failures it needs.
    SendOutcome send(const VigilReport& report, const std::optional<std::string>& token, std::stop_token) override
    {
        std::lock_guard guard(lock);
        sent.push_back(report);
        tokens.push_back(token);
        if (script.empty())
            return SendOutcome::delivered;
        auto outcome = script.front();
        script.pop_front();
        return outcome;
    }
    std::mutex lock;
    std::deque<SendOutcome> script;
    std::vector<VigilReport> sent;
    std::vector<std::optional<std::string>> tokens;
};

class VigilEngineTest : public ::testing::Test {
protected:
    VigilEngineTest()
    {
        // Runs in the constructor body, after every member initialiser, so clock, sender and logs
        // already exist; the queue reads the same clock as the engine.
        queue = std::make_shared<ReportQueue>(scratch / "queue", 20, 5'000'000, clock);
        // The token callback counts its calls in tokenCalls and always returns "tok", which the
        // first test finds at the sender.
        config = { "linux", "1.0", "7", "abcdef1", "install-id", VigilReport::Device("Linux", "PC", "pt_BR"),
            [this](std::stop_token) {
                ++tokenCalls;
                return std::optional<std::string>("tok");
            } };
        engine = std::make_unique<VigilEngine>(config, queue, sender, logs, clock);
    }

    // Only the message varies between problems, so tests use equal messages for repeats and
    // different ones for distinct problems.
    VigilProblem problem(const std::string& message)
    {
        VigilProblem made;
        made.kind = VigilReport::Kind::request;
        made.type = "HTTP 500";
        made.message = message;
        return made;
    }

    // Substring search over a snapshot of the shared log buffer, where the engine writes its
    // diagnostics.
    bool logged(const std::string& text)
    {
        for (const auto& line : logs->snapshot()) {
            if (line.find(text) != std::string::npos)
                return true;
        }
        return false;
    }

    ScratchFolder scratch;
    double seconds = 0;
    // Captures this and reads `seconds` on each call, so assigning `seconds` moves time for the
    // engine and the queue at once.
    Clock clock = [this] { return Date::fromSecondsSinceReferenceDate(800'000'000 + seconds); };
    int tokenCalls = 0;
    std::shared_ptr<ReportQueue> queue;
    std::shared_ptr<ScriptedSender> sender = std::make_shared<ScriptedSender>();
    std::shared_ptr<LogBuffer> logs = std::make_shared<LogBuffer>(500, std::nullopt);
    VigilConfig config;
    std::unique_ptr<VigilEngine> engine;
};

TEST_F(VigilEngineTest, BuildsTheReportFromTheProblemAndTheConfig)
{
    logs->append("before");
    auto made = problem("GET /a respondeu 500");
    made.route = "/a";
    made.status = 500;
    engine->report(made);
    ASSERT_EQ(sender->sent.size(), 1u);
    const auto& report = sender->sent[0];
    EXPECT_EQ(report.origin, "linux");
    // The clock at seconds 0, 800,000,000 s after the reference date, formatted to whole seconds
    // in UTC.
    EXPECT_EQ(report.occurredAt, "2026-05-09T06:13:20Z");
    EXPECT_EQ(report.app, VigilReport::App("1.0", "7", "abcdef1"));
    EXPECT_EQ(report.install, "install-id");
    EXPECT_EQ(report.context->route, "/a");
    // Only the line appended above: the report carries the buffer's lines as they were at report
    // time.
    EXPECT_EQ(report.logs.size(), 1u);
    EXPECT_EQ(sender->tokens[0], "tok");
    // A delivered report leaves nothing pending in the queue.
    EXPECT_TRUE(queue->pending().empty());
}

TEST_F(VigilEngineTest, AnotherRunsReportCarriesNoRevisionAndAnEmptyVersionIsNone)
{
    auto other = problem("x");
    // A build other than the config's "7" marks the problem as another run's, so its report gets
    // the all-zero commit below instead of this run's revision.
    other.appBuild = "8";
    other.osVersion = "Linux 5";
    auto same = problem("y");
    same.appVersion = "";
    same = std::move(same).normalised();
    auto a = engine->makeReport(other);
    auto b = engine->makeReport(same);
    EXPECT_EQ(a.app.commit, "0000000");
    EXPECT_EQ(a.device, VigilReport::Device("Linux 5", "PC", "pt_BR"));
    EXPECT_EQ(b.app, VigilReport::App("1.0", "7", "abcdef1"));
    auto onlyBadStatus = problem("z");
    onlyBadStatus.status = 700;
    // A status of 700 with no route yields no context at all.
    EXPECT_FALSE(engine->makeReport(onlyBadStatus).context);
}

TEST_F(VigilEngineTest, TheRateLimitDropsRepeatsButQueuesProblemsWithAnId)
{
    engine->report(problem("same"));
    // At 30 s the same message is dropped as a repeat; at 60 s it is sent again.
    seconds = 30;
    engine->report(problem("same"));
    EXPECT_EQ(sender->sent.size(), 1u);
    seconds = 60;
    engine->report(problem("same"));
    EXPECT_EQ(sender->sent.size(), 2u);

    for (int i = 0; i < 9; ++i)
        engine->report(problem("other " + std::to_string(i)));
    // At 60 s the window holds the repeat plus these nine, ten in all; the send at 0 s no longer
    // counts.
    EXPECT_EQ(sender->sent.size(), 11u) << "ten in the window of the last minute";
    engine->report(problem("eleventh"));
    EXPECT_EQ(sender->sent.size(), 11u);
    auto crash = problem("crash");
    crash.id = "11111111-1111-4111-8111-111111111111";
    // A problem with an id is never dropped by the limit: it is stored, and only the explicit
    // flush below sends it.
    engine->report(crash);
    EXPECT_EQ(sender->sent.size(), 11u) << "queued, but no flush of its own";
    EXPECT_EQ(queue->pending().size(), 1u);
    engine->flush();
    EXPECT_EQ(sender->sent.size(), 12u);
}

TEST_F(VigilEngineTest, OffStoresNothing)
{
    engine->setEnabled(false);
    engine->report(problem("x"));
    EXPECT_TRUE(sender->sent.empty());
    EXPECT_TRUE(queue->pending().empty());
    EXPECT_TRUE(logs->snapshot().empty());
}

TEST_F(VigilEngineTest, ARetryStopsTheFlushAndPauses)
{
    engine->holdSends();
    for (int i = 0; i < 3; ++i)
        engine->report(problem("p" + std::to_string(i)));
    EXPECT_TRUE(sender->sent.empty()) << "held";
    sender->script = { SendOutcome::retry };
    engine->releaseSends();
    EXPECT_EQ(sender->sent.size(), 1u);
    EXPECT_EQ(queue->pending().size(), 3u);
    // A retry answer ends the pass after one send, leaves all three stored and pauses sending for
    // 60 s.
    EXPECT_TRUE(logged("failed, trying again in 60 s"));
    seconds = 59;
    engine->flush();
    EXPECT_EQ(sender->sent.size(), 1u);
    // At 59 s the pause still holds, so this flush fetches no token and sends nothing.
    EXPECT_EQ(tokenCalls, 1);
}

TEST_F(VigilEngineTest, AReportTheServerKeepsFailingWhileOthersGetThroughIsDroppedAtTheThirdStrike)
{
    engine->holdSends();
    engine->report(problem("A"));
    std::string idA = queue->pending().at(0).id;
    for (int pass = 0; pass < 3; ++pass) {
        // Passes at 1, 62 and 123 s; A, the oldest, is sent first in each and gets the server
        // error, while that pass's B is delivered.
        seconds = pass * 61.0 + 1;
        engine->holdSends();
        engine->report(problem("B" + std::to_string(pass)));
        sender->script = { SendOutcome::serverError, SendOutcome::delivered };
        engine->releaseSends();
    }
    EXPECT_TRUE(logged("vigil: report " + idA + " failed on the server 3 times while others got through; dropped"));
    EXPECT_TRUE(queue->pending().empty());
}

TEST_F(VigilEngineTest, OnlyServerErrorsNeverDropAReport)
{
    sender->script = { SendOutcome::serverError };
    engine->report(problem("A"));
    // Every send fails and none gets through, so A has no strikes counted against it and stays
    // stored after five failures.
    for (int pass = 1; pass < 5; ++pass) {
        seconds = pass * 61.0;
        sender->script = { SendOutcome::serverError };
        engine->flush();
    }
    EXPECT_EQ(queue->pending().size(), 1u);
}

TEST_F(VigilEngineTest, AReportThatCannotBeStoredIsSentDirectly)
{
    // A file where the queue's folder should be.
    auto blocked = std::make_shared<ReportQueue>(scratch / "file", 20, 5'000'000, clock);
    // Written after the queue is made, so storing its first report fails.
    testing::writeText(scratch / "file", "x");
    VigilEngine direct(config, blocked, sender, logs, clock);
    sender->script = { SendOutcome::serverError };
    direct.report(problem("one"));
    EXPECT_TRUE(logged("sending it directly"));
    EXPECT_TRUE(logged("lost: it could not be saved and the send failed"));
    direct.report(problem("two"));
    // The failed direct send paused sending, so the second report is neither stored nor sent.
    EXPECT_TRUE(logged("lost: it could not be saved and sending is paused"));
    EXPECT_EQ(sender->sent.size(), 1u);
}

TEST_F(VigilEngineTest, AFlushDuringAFlushMakesOneMorePass)
{
    std::mutex gateLock;
    std::condition_variable gate;
    bool inSend = false;
    bool release = false;
    class GatedSender final : public ReportSending {
    public:
        std::function<void()> onSend;
        std::atomic<int> count { 0 };
        SendOutcome send(const VigilReport&, const std::optional<std::string>&, std::stop_token) override
        {
            // Only the first send blocks in onSend; later sends return at once.
            if (count++ == 0)
                onSend();
            return SendOutcome::delivered;
        }
    };
    auto gated = std::make_shared<GatedSender>();
    gated->onSend = [&] {
        std::unique_lock lock(gateLock);
        inSend = true;
        gate.notify_all();
        gate.wait(lock, [&] { return release; });
    };
    VigilEngine engine(config, queue, gated, logs, clock);
    std::thread first([&] { engine.report(problem("first")); });
    {
        std::unique_lock lock(gateLock);
        gate.wait(lock, [&] { return inSend; });
    }
    // The first report's flush is still inside send, so this call only stores its report and asks
    // that flush for another pass, which sends it after the gate opens.
    engine.report(problem("second")); // stored; its flush only asks for another pass
    EXPECT_EQ(gated->count.load(), 1);
    {
        std::lock_guard lock(gateLock);
        release = true;
    }
    gate.notify_all();
    first.join();
    EXPECT_EQ(gated->count.load(), 2);
    EXPECT_TRUE(queue->pending().empty());
}

} // namespace
} // namespace zephra
