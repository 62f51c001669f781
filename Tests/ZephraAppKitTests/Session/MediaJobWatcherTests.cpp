// The media job watcher over a session's cards, with a clock the test moves
// and a job-wait tool whose answers the test scripts.
#include "SessionTestSupport.h"

#include "Peers/StandInServer.h"

#include "ZephraAppKit/Session/MediaJobWatcher.h"
#include "ZephraTranscriptCore/MediaJobs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <mutex>

namespace zephra {
namespace {

using namespace std::chrono_literals;

// A ticker that never fires on its own: it adds itself to the fixture's live list when made and
// removes itself when destroyed, so `tickers` holds exactly the pauses the watcher is still
// waiting on, and the test fires one by calling `tick` itself.
class ManualTicker final : public InspectorTicker {
public:
    explicit ManualTicker(std::function<void()> tick, std::vector<ManualTicker*>& live)
        : tick(std::move(tick))
        , m_live(live)
    {
        m_live.push_back(this);
    }
    ~ManualTicker() override { std::erase(m_live, this); }
    std::function<void()> tick;

private:
    // A reference to the fixture's vector, so a ticker must be destroyed before that vector is.
    std::vector<ManualTicker*>& m_live;
};

class MediaJobWatcherTest : public ::testing::Test {
protected:
    MediaJobWatcherTest()
    {
        // The clock's first function returns the fixture's `now`, which only the tests move. The
        // second records each requested pause length in `pauses` and hands back a manual ticker
        // instead of a real timer.
        MediaJobWatcher::Clock clock {
            [this] { return now; },
            [this](std::chrono::milliseconds interval, std::function<void()> tick) {
                pauses.push_back(interval);
                return std::make_unique<ManualTicker>(std::move(tick), tickers);
            },
        };
        // The watcher gets four pieces: a tool caller, a card lookup, a card editor and the clock.
        // The tool caller is either scripted or backed by a real engine.
        watcher = std::make_unique<MediaJobWatcher>(
            [this](const std::string& tool, const JSONValue& input, std::stop_token token) -> std::optional<ToolOutput> {
                // Engine path: the engine is asked outside the lock, then the request and any
                // answer's text are recorded under the lock, because the watcher calls from its
                // own thread.
                if (engine) {
                    auto answer = engine->checkJobs(tool, input, token);
                    std::lock_guard lock(mutex);
                    asked.emplace_back(tool, input);
                    if (answer)
                        reports.push_back(answer->text);
                    return answer;
                }
                // Scripted path: answers are handed out in queue order, and an empty queue gives
                // no answer at all. FifteenJobsAreAskedTwelveAtATime relies on that to end with a
                // stalled card.
                std::lock_guard lock(mutex);
                asked.emplace_back(tool, input);
                if (answers.empty())
                    return std::nullopt;
                auto answer = answers.front();
                answers.pop_front();
                return answer;
            },
            [this](const std::string& id) -> std::optional<MediaCardItem> {
                // Returns a copy of the card with that id. Once `cards` is cleared it returns
                // nullopt, which is how ACardThatWentEndsItsWatcherUnmarked makes the card vanish.
                for (const auto& card : cards) {
                    if (card.id == id)
                        return card;
                }
                return std::nullopt;
            },
            [this](const std::string& id, const std::function<void(MediaCardItem&)>& change) {
                // Applies the watcher's edit to the stored card in place; an unknown id is
                // silently ignored.
                for (auto& card : cards) {
                    if (card.id == id)
                        return change(card);
                }
            },
            clock);
        // Keeps the key of each ended watcher, such as "toolu_1:media", so the tests can wait on
        // how many have ended.
        QObject::connect(watcher.get(), &MediaJobWatcher::watcherEnded,
            [this](const QString& id) { ended.push_back(id.toStdString()); });
    }

    // Builds a card whose jobs start pending, one per id. The default tool name has the
    // mcp__server__tool form, and the watcher is expected to derive its wait tool from it.
    static MediaCardItem card(std::string id, std::vector<std::string> jobIDs,
        std::string tool = "mcp__studio__generate_image")
    {
        std::vector<MediaJob> jobs;
        for (auto& job : jobIDs)
            jobs.push_back({ std::move(job) });
        return MediaCardItem::make(id, std::move(tool), std::move(jobs), false);
    }
    static ToolOutput report(const std::string& json, bool isError = false) { return ToolOutput(json, isError); }

    std::size_t askedCount()
    {
        std::lock_guard lock(mutex);
        return asked.size();
    }
    // Moves past the pause: the next check starts.
    void tickPause()
    {
        // Requires exactly one pending pause. After firing it, waits until the watcher has dropped
        // that ticker, so the next check has begun.
        ASSERT_EQ(tickers.size(), 1u);
        tickers.front()->tick();
        ASSERT_TRUE(testing::waitUntil([&] { return tickers.empty(); }));
    }
    bool waitForPause() { return testing::waitUntil([&] { return !tickers.empty(); }); }
    bool waitForEnd(std::size_t count) { return testing::waitUntil([&] { return ended.size() == count; }); }

    std::chrono::steady_clock::time_point now {};
    std::vector<ManualTicker*> tickers;
    std::vector<std::chrono::milliseconds> pauses;
    std::vector<MediaCardItem> cards;
    // Guards `answers`, `asked` and `reports`, which the watcher's thread writes while the test
    // thread reads.
    std::mutex mutex;
    std::deque<ToolOutput> answers;
    std::vector<std::pair<std::string, JSONValue>> asked;
    std::vector<std::string> ended;
    std::shared_ptr<CodeEngine> engine; // when set, answers come from it
    std::vector<std::string> reports;
    std::unique_ptr<MediaJobWatcher> watcher;
};

TEST_F(MediaJobWatcherTest, ChecksUntilEveryJobIsSettled)
{
    cards = { card("toolu_1", { "a", "b" }) };
    // Three checks in order. The first settles job a as done. The second is an error, so nothing
    // changes. The third marks b as failed, which settles every job and ends the watcher.
    answers = { report(R"({"jobs":[{"job_id":"a","status":"completed","url":"https://cdn.test/a.png"}]})"),
        report("server busy", true),
        report(R"({"jobs":[{"job_id":"b","status":"failed"}]})") };
    watcher->watch(cards[0]);
    // Watching the same card twice still leaves a single watcher under one key.
    watcher->watch(cards[0]);
    EXPECT_EQ(watcher->watchedCards(), (std::vector<std::string> { "toolu_1:media" }));

    ASSERT_TRUE(waitForPause());
    EXPECT_EQ(cards[0].jobs[0].status, MediaJob::Status::done);
    EXPECT_EQ(cards[0].jobs[1].status, MediaJob::Status::pending);
    tickPause();
    ASSERT_TRUE(waitForPause()); // the error answer changed nothing
    EXPECT_EQ(cards[0].jobs[1].status, MediaJob::Status::pending);
    tickPause();
    ASSERT_TRUE(waitForEnd(1));
    EXPECT_EQ(cards[0].jobs[1].status, MediaJob::Status::failed);
    EXPECT_FALSE(cards[0].stalled);
    EXPECT_FALSE(watcher->isWatching("toolu_1:media"));
    // Three checks need only two 4000 ms pauses between them; the last check ends the watcher
    // without pausing again.
    EXPECT_EQ(pauses, (std::vector<std::chrono::milliseconds> { 4000ms, 4000ms }));
    ASSERT_EQ(asked.size(), 3u);
    EXPECT_EQ(asked[0].first, "mcp__studio__jobs_wait");
    // Later checks name only the jobs still pending.
    EXPECT_EQ(asked[0].second, MediaJobs::waitInput(card("x", { "a", "b" }).jobs));
    EXPECT_EQ(asked[2].second, MediaJobs::waitInput(card("x", { "b" }).jobs));
}

TEST_F(MediaJobWatcherTest, CardsThatNeedNoWatcher)
{
    // "plain" has a tool name without the mcp__server__ prefix, so it gets no watcher at all.
    // "settled" has no jobs, so its watcher ends without asking anything.
    cards = { card("plain", { "a" }, "generate_image"), card("settled", {}) };
    watcher->watch(cards[0]);
    EXPECT_FALSE(watcher->isWatching("plain:media"));
    watcher->watch(cards[1]);
    ASSERT_TRUE(waitForEnd(1));
    EXPECT_EQ(askedCount(), 0u);
}

TEST_F(MediaJobWatcherTest, FifteenJobsAreAskedTwelveAtATime)
{
    std::vector<std::string> ids;
    for (int i = 0; i < 15; ++i)
        ids.push_back("j" + std::to_string(i));
    // Fifteen pending jobs: the first ask carries j0 to j11, and the answer fails all twelve. The
    // second ask carries the three left, starting at j12, and gets no answer, so the card stalls.
    cards = { card("many", ids) };
    std::string settled = R"({"jobs":[)";
    for (int i = 0; i < 12; ++i)
        settled += (i ? "," : "") + std::string(R"({"job_id":"j)") + std::to_string(i) + R"(","status":"failed"})";
    answers = { report(settled + "]}") };
    watcher->watch(cards[0]);
    ASSERT_TRUE(waitForPause());
    tickPause();
    ASSERT_TRUE(waitForEnd(1)); // no answer left: stalled
    auto first = asked[0].second.find("jobs")->asArray();
    ASSERT_EQ(first->size(), 12u);
    auto second = asked[1].second.find("jobs")->asArray();
    ASSERT_EQ(second->size(), 3u);
    EXPECT_EQ((*second)[0].find("job_id")->stringValue(), "j12");
    EXPECT_TRUE(cards[0].stalled);
}

TEST_F(MediaJobWatcherTest, AnAnswerAtTheLimitStallsTheCardUnapplied)
{
    cards = { card("slow", { "a" }) };
    answers = { report(R"({"jobs":[]})"), report(R"({"jobs":[{"job_id":"a","status":"completed","url":"https://cdn.test/a.png"}]})") };
    watcher->watch(cards[0]);
    ASSERT_TRUE(waitForPause());
    // Moving the clock forward by the whole poll limit means the next answer arrives at the limit.
    // The card stalls, and that answer's completed job is not applied.
    now += MediaJobWatcher::pollLimit;
    tickPause();
    ASSERT_TRUE(waitForEnd(1));
    EXPECT_TRUE(cards[0].stalled);
    EXPECT_EQ(cards[0].jobs[0].status, MediaJob::Status::pending);
}

TEST_F(MediaJobWatcherTest, ACardThatWentEndsItsWatcherUnmarked)
{
    cards = { card("gone", { "a" }) };
    answers = { report(R"({"jobs":[]})") };
    watcher->watch(cards[0]);
    ASSERT_TRUE(waitForPause());
    // With the card gone, the lookup finds nothing. The watcher ends without a second ask
    // (askedCount stays 1) and without marking anything.
    cards.clear(); // a rewind rebuilt the rows
    tickPause();
    ASSERT_TRUE(waitForEnd(1));
    EXPECT_EQ(askedCount(), 1u);
}

TEST_F(MediaJobWatcherTest, CloseEndsPausedWatchersAndRefusesNewOnes)
{
    cards = { card("one", { "a" }) };
    answers = { report(R"({"jobs":[]})") };
    watcher->watch(cards[0]);
    ASSERT_TRUE(waitForPause());
    // Closing destroys the paused watcher's ticker right away and reports its end. Any watch after
    // that adds nothing, and the closed card is not marked stalled.
    watcher->close();
    EXPECT_TRUE(tickers.empty());
    EXPECT_EQ(ended, (std::vector<std::string> { "one:media" }));
    watcher->watch(card("two", { "b" }));
    EXPECT_TRUE(watcher->watchedCards().empty());
    EXPECT_FALSE(cards[0].stalled);
}

TEST_F(MediaJobWatcherTest, AsksTheEnginesJobsToolOfTheCardsServer)
{
    testing::ScratchFolder scratch;
    auto project = scratch / "project";
    // Writes a project MCP config with a server named "media" that runs the scripted Python server
    // with jobs support, so the engine exposes mcp__media__jobs_wait.
    auto server = JSONValue::object({ { "command", "/usr/bin/python3" },
        { "args", JSONValue::array({ ZEPHRA_SOURCE_DIR "/Tests/Peers/scripted_mcp_server.py", "--jobs" }) } });
    testing::writeText(project / ".mcp.json",
        JSONValue::object({ { "mcpServers", JSONValue::object({ { "media", server } }) } }).serialized());
    testing::StandInServer model;
    engine = testing::startEngine(project, scratch / "home", model.baseURL());
    auto tools = engine->toolNames();
    ASSERT_NE(std::find(tools.begin(), tools.end(), "mcp__media__jobs_wait"), tools.end());

    cards = { card("toolu_9", { "a" }, "mcp__media__generate_image") };
    watcher->watch(cards[0]);
    ASSERT_TRUE(waitForPause());
    // The server's report names no settled job: the card stays pending.
    EXPECT_EQ(reports, (std::vector<std::string> { R"(jobs {"jobs":[{"index":0,"job_id":"a"}],"timeout_seconds":0})" }));
    EXPECT_TRUE(cards[0].isPending());
    now += MediaJobWatcher::pollLimit;
    tickPause();
    ASSERT_TRUE(waitForEnd(1));
    EXPECT_EQ(reports.size(), 2u);
    EXPECT_TRUE(cards[0].stalled);
    // Destroys the watcher, whose tool caller uses the engine, before shutting the engine down.
    watcher.reset();
    engine->shutdown();
}

} // namespace
} // namespace zephra
