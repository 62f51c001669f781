// The inspector model over scripted readers, a fake session and a clock
// ticked by hand; then once over real git and a scripted gh.
#include "InspectorTestSupport.h"

#include "ZephraAppKit/Inspector/InspectorModel.h"
#include "ZephraAppKit/Inspector/SystemCommandRunner.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <set>

namespace zephra {
namespace {

using testing::Gate;
using testing::ScriptedRunner;
using testing::subcommand;

// An InspectedSession whose values the test sets by hand. Each setter stores the value before
// emitting its change signal, so the model reads the new value when it reacts. turnEnded() raises
// the workspace change count, which the tests use to ask the model for a new pass.
class FakeSession final : public InspectedSession {
public:
    std::optional<WorktreeInfo> worktree() const override { return m_worktree; }
    std::string modelName() const override { return m_model; }
    std::optional<ContextMeter> context() const override { return m_context; }
    std::vector<ConnectorSummary> connectors() const override { return m_connectors; }
    std::int64_t workspaceChanges() const override { return m_workspaceChanges; }

    void setWorktree(std::optional<WorktreeInfo> value)
    {
        m_worktree = std::move(value);
        emit worktreeChanged();
    }
    void setModel(std::string value)
    {
        m_model = std::move(value);
        emit modelNameChanged();
    }
    void setContext(std::optional<ContextMeter> value)
    {
        m_context = value;
        emit contextChanged();
    }
    void setConnectors(std::vector<ConnectorSummary> value)
    {
        m_connectors = std::move(value);
        emit connectorsChanged();
    }
    void turnEnded()
    {
        ++m_workspaceChanges;
        emit workspaceChangesChanged();
    }

private:
    std::optional<WorktreeInfo> m_worktree;
    // The first test expects this default name in the model's environment.
    std::string m_model = "claude-test";
    std::optional<ContextMeter> m_context;
    std::vector<ConnectorSummary> m_connectors;
    std::int64_t m_workspaceChanges = 0;
};

// What the scripted git and gh answer, and what they were asked.
struct World {
    // The scripted runner reads and writes these fields under this mutex; tests read them through
    // locked().
    std::mutex mutex;
    bool repository = true;
    // Three added and one removed line for a.txt, ended by a NUL; the tests expect it as
    // ChangedFile { "a.txt", 3, 1, false }.
    std::string numstat = std::string("3\t1\ta.txt") + '\0';
    std::string ghAnswer = R"([{"number":5,"title":"Five","url":"https://github.com/o/r/pull/5","isDraft":true}])";
    std::optional<GitHead::Head> head = GitHead::Head::branch("main");
    std::shared_ptr<Gate> gate; // the next reading waits on it
    // Counts rev-parse calls, which the tests take as one per pass.
    int passes = 0;
    int headReads = 0;
    std::vector<std::filesystem::path> folders;
    std::vector<std::string> askedBranches;

    std::shared_ptr<ScriptedRunner> runner()
    {
        // gh calls record their fourth argument, the branch after --head, and get ghAnswer. Git
        // calls dispatch on the subcommand: rev-parse counts a pass, records its folder and takes
        // the gate; config fails with exit 1; ls-files lists nothing; every other subcommand gets
        // numstat.
        return std::make_shared<ScriptedRunner>([this](const ScriptedRunner::Call& call, std::stop_token) {
            std::shared_ptr<Gate> waitOn;
            std::optional<CommandResult> answer;
            {
                std::lock_guard lock(mutex);
                if (call.executable == "gh") {
                    askedBranches.push_back(call.arguments.at(3));
                    return std::optional(CommandResult { 0, ghAnswer });
                }
                auto words = subcommand(call.arguments);
                if (words.at(0) == "rev-parse") {
                    ++passes;
                    folders.push_back(call.folder);
                    // exchange leaves gate empty, so only the first rev-parse after a test sets a
                    // gate is held and later passes run freely.
                    waitOn = std::exchange(gate, nullptr);
                    answer = CommandResult { 0, "true\n" };
                } else if (words.at(0) == "config") {
                    answer = CommandResult { 1, "" };
                } else if (words.at(0) == "ls-files") {
                    answer = CommandResult { 0, "" };
                } else {
                    answer = CommandResult { 0, numstat };
                }
            }
            // The wait happens after the lock is released, so the test can still read World while
            // a pass is held.
            if (waitOn)
                waitOn->wait();
            return answer;
        });
    }

    // Copies one field under the mutex through a pointer to member, as in locked(&World::passes).
    template<typename T>
    T locked(T World::*field)
    {
        std::lock_guard lock(mutex);
        return this->*field;
    }
};

class ManualTicker;

// Tickers made by the model; a test ticks the live ones by hand.
struct ManualClock {
    // Every ticker not yet destroyed; its size shows whether the model currently holds a timer.
    std::set<ManualTicker*> live;
    InspectorClock clock();
    void tick();
};

class ManualTicker final : public InspectorTicker {
public:
    // Registering in the constructor and leaving in the destructor keeps live equal to the tickers
    // the model still owns.
    ManualTicker(ManualClock& owner, std::function<void()> tick)
        : m_owner(owner)
        , m_tick(std::move(tick))
    {
        m_owner.live.insert(this);
    }
    ~ManualTicker() override { m_owner.live.erase(this); }
    void fire() { m_tick(); }

private:
    ManualClock& m_owner;
    std::function<void()> m_tick;
};

// Every timer the model asks for is expected at 30 seconds; the returned ticker fires only when a
// test calls tick().
InspectorClock ManualClock::clock()
{
    return [this](std::chrono::milliseconds interval, std::function<void()> tick) -> std::unique_ptr<InspectorTicker> {
        EXPECT_EQ(interval, std::chrono::milliseconds(30000));
        return std::make_unique<ManualTicker>(*this, std::move(tick));
    };
}

void ManualClock::tick()
{
    // Firing goes over a copy, since a tick may create or destroy tickers and so change live
    // during the loop.
    auto tickers = live;
    for (auto* ticker : tickers)
        ticker->fire();
}

// Runs the event loop until `done` holds (false after a generous bound, so
// that a broken model fails instead of hanging).
bool spinUntil(const std::function<bool()>& done)
{
    QElapsedTimer elapsed;
    elapsed.start();
    while (!done()) {
        if (elapsed.elapsed() > 30000)
            return false;
        // Waits up to 50 ms for new events, so the loop does not busy-spin and re-checks done
        // after each batch.
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    return true;
}

// Every queued event handled: nothing is left for the model to do now.
void settle()
{
    // Several rounds, so events posted while earlier ones were handled get handled too.
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
}

class InspectorModelTest : public ::testing::Test {
protected:
    // Builds the model over the World runner: the repository check answers the folder itself only
    // while world.repository holds, the install checks always pass, and the head reader counts its
    // calls. The signal counters are connected before any pass can start.
    std::unique_ptr<InspectorModel> makeModel()
    {
        auto runner = world.runner();
        GitChangesProvider git(runner, 8, 3.0,
            [this](const std::filesystem::path& folder) {
                return world.locked(&World::repository) ? std::optional(folder) : std::nullopt;
            },
            [](std::stop_token) { return true; });
        PullRequestsProvider prs(runner, 3.0, [](std::stop_token) { return true; });
        auto reader = [this](const std::filesystem::path&) {
            std::lock_guard lock(world.mutex);
            ++world.headReads;
            return world.head;
        };
        auto model = std::make_unique<InspectorModel>(&session, "/work/app", git, prs, reader, time.clock());
        QObject::connect(model.get(), &InspectorModel::passFinished, [this] { ++finished; });
        QObject::connect(model.get(), &InspectorModel::changesChanged, [this] { ++changesNotified; });
        QObject::connect(model.get(), &InspectorModel::pullRequestsChanged, [this] { ++pullsNotified; });
        QObject::connect(model.get(), &InspectorModel::environmentChanged, [this] { ++environmentNotified; });
        return model;
    }

    void awaitIdle(InspectorModel& model, int passes)
    {
        // Waits for the counted passes and for no refresh in progress, then settles so
        // notifications queued by the last pass land before the test checks counters.
        ASSERT_TRUE(spinUntil([&] { return finished >= passes && !model.isRefreshing(); }));
        settle();
    }

    World world;
    FakeSession session;
    ManualClock time;
    int finished = 0;
    int changesNotified = 0;
    int pullsNotified = 0;
    int environmentNotified = 0;
};

// Session values are read in the constructor; the repository is read only after start(). start()
// moves the generation to 1, a second start() leaves it there, and only the first of two stop()
// calls moves it to 2.
TEST_F(InspectorModelTest, ReadsTheSessionAtOnceAndTheRepositoryWhenStarted)
{
    session.setContext(ContextMeter { 100, 1000, 800, std::nullopt });
    session.setConnectors({ { "docs", ConnectorSummary::State::connected(2) } });
    auto model = makeModel();
    // Before any pass, branch and worktree are empty and the project name is the last folder of
    // "/work/app".
    EXPECT_EQ(model->environment(), (InspectorModel::Environment { "app", "/work/app", std::nullopt, std::nullopt, "claude-test" }));
    ASSERT_TRUE(model->context());
    EXPECT_EQ(model->context()->used, 100);
    EXPECT_EQ(model->connectors().size(), 1u);
    EXPECT_FALSE(model->changes());
    EXPECT_FALSE(model->pullRequests());
    EXPECT_EQ(model->changesState(), "loading");
    settle();
    // Building the model and handling its events starts no pass.
    EXPECT_EQ(world.locked(&World::passes), 0);

    model->start();
    EXPECT_EQ(model->generation(), 1u);
    awaitIdle(*model, 1);
    EXPECT_EQ(model->changes(), GitChanges::listed({ ChangedFile { "a.txt", 3, 1, false } }, 1));
    EXPECT_EQ(model->environment().branch, "main");
    ASSERT_TRUE(model->pullRequests());
    EXPECT_EQ(model->pullRequests()->at(0).number, 5);
    EXPECT_EQ(world.locked(&World::askedBranches), std::vector<std::string> { "main" });
    EXPECT_EQ(world.locked(&World::folders), std::vector<std::filesystem::path> { "/work/app" });
    EXPECT_EQ(model->changedFileList()->rowCount(), 1);
    EXPECT_EQ(model->pullRequestList()->rowCount(), 1);
    EXPECT_TRUE(model->pullRequestsKnown());

    model->start();
    EXPECT_EQ(model->generation(), 1u);
    model->stop();
    model->stop();
    EXPECT_EQ(model->generation(), 2u);
    settle();
    // A stopped model reads nothing more, so the pass count stays at 1.
    EXPECT_EQ(world.locked(&World::passes), 1);
}

// While the first pass is held at the gate, two turn ends, a tick and an active toggle all arrive;
// exactly two passes show they collapse into one follow-up pass.
TEST_F(InspectorModelTest, RequestsDuringAPassMakeExactlyOneMore)
{
    auto model = makeModel();
    auto gate = std::make_shared<Gate>();
    world.gate = gate;
    model->start();
    ASSERT_TRUE(spinUntil([&] { return gate->waiting() == 1; }));
    session.turnEnded();
    settle();
    time.tick();
    session.turnEnded();
    model->setActive(false);
    model->setActive(true);
    settle();
    gate->open();
    awaitIdle(*model, 2);
    EXPECT_EQ(world.locked(&World::passes), 2);
    EXPECT_EQ(finished, 2);
}

TEST_F(InspectorModelTest, WorktreeSessionReadsItsWorktree)
{
    // The scripted runner should see the third field as the folder and gh the second as the
    // branch, with the head reader never called.
    WorktreeInfo worktree { "feat", "worktree-feat", "/work/wt/feat/sub", "/work/wt/feat", "/work/app", "/work/app" };
    session.setWorktree(worktree);
    auto model = makeModel();
    model->start();
    awaitIdle(*model, 1);
    EXPECT_EQ(world.locked(&World::folders), std::vector<std::filesystem::path> { "/work/wt/feat/sub" });
    EXPECT_EQ(world.locked(&World::askedBranches), std::vector<std::string> { "worktree-feat" });
    EXPECT_EQ(world.locked(&World::headReads), 0);
    EXPECT_EQ(model->environment().branch, "worktree-feat");
    EXPECT_EQ(model->environment().worktreeName, "feat");
    // Leaving the worktree: the read branch was never set by that pass. The
    // next reading waits until the cleared branch has been seen.
    auto gate = std::make_shared<Gate>();
    world.gate = gate;
    session.setWorktree(std::nullopt);
    settle();
    // The worktree's branch is cleared at once, before the held pass ends.
    EXPECT_EQ(model->environment().branch, std::nullopt);
    gate->open();
    awaitIdle(*model, 2);
    EXPECT_EQ(model->environment().branch, "main");
}

TEST_F(InspectorModelTest, DetachedHeadShowsTheCommitAndAsksForNoPullRequests)
{
    // The detached commit is shown in the branch slot, and gh is never asked.
    world.head = GitHead::Head::detached("0123abc");
    auto model = makeModel();
    model->start();
    awaitIdle(*model, 1);
    EXPECT_EQ(model->environment().branch, "0123abc");
    EXPECT_FALSE(model->pullRequests());
    EXPECT_TRUE(world.locked(&World::askedBranches).empty());
}

TEST_F(InspectorModelTest, OutsideARepositoryNeitherHeadNorPullRequestsAreRead)
{
    // With no repository found, the head reader and gh are both skipped.
    world.repository = false;
    auto model = makeModel();
    model->start();
    awaitIdle(*model, 1);
    EXPECT_EQ(model->changes(), GitChanges::notARepository());
    EXPECT_EQ(model->changesState(), "notARepository");
    EXPECT_FALSE(model->pullRequests());
    EXPECT_EQ(model->environment().branch, std::nullopt);
    EXPECT_EQ(world.locked(&World::headReads), 0);
    EXPECT_TRUE(world.locked(&World::askedBranches).empty());
}

TEST_F(InspectorModelTest, SessionChangesMirrorAndOnlyWorkspaceOrWorktreeRefresh)
{
    auto model = makeModel();
    model->start();
    awaitIdle(*model, 1);
    session.setModel("other-model");
    session.setContext(ContextMeter { 10, 100, std::nullopt, std::nullopt });
    session.setConnectors({ { "x", ConnectorSummary::State::failed("boom") } });
    settle();
    EXPECT_EQ(model->environment().model, "other-model");
    // With 10 used out of 100, percent reads 10.
    EXPECT_EQ(model->context()->percent, 10);
    EXPECT_EQ(model->connectors().at(0).name, "x");
    // Mirroring model, context and connectors starts no pass; only a turn end or a worktree change
    // does.
    EXPECT_EQ(world.locked(&World::passes), 1);

    session.turnEnded();
    awaitIdle(*model, 2);
    EXPECT_EQ(world.locked(&World::passes), 2);
    session.setWorktree(WorktreeInfo { "w", "b", "/w", "/w", "/work/app", "/work/app" });
    awaitIdle(*model, 3);
    EXPECT_EQ(world.locked(&World::passes), 3);

    // Stopped: the session is no longer followed.
    model->stop();
    session.turnEnded();
    session.setModel("third");
    settle();
    EXPECT_EQ(world.locked(&World::passes), 3);
    // After stop() the model keeps the last mirrored name.
    EXPECT_EQ(model->environment().model, "other-model");
}

// The timer exists only while the model is both started and active; turning active again after
// start also starts a pass at once, which is how the fourth pass happens without a tick.
TEST_F(InspectorModelTest, ActivityDrivesTheTimer)
{
    auto model = makeModel();
    model->setActive(true); // before start: only recorded
    settle();
    EXPECT_TRUE(time.live.empty());
    EXPECT_EQ(world.locked(&World::passes), 0);
    model->start();
    awaitIdle(*model, 1);
    EXPECT_EQ(time.live.size(), 1u);
    model->setActive(true); // already active: nothing
    settle();
    EXPECT_EQ(world.locked(&World::passes), 1);
    time.tick();
    awaitIdle(*model, 2);
    EXPECT_EQ(world.locked(&World::passes), 2);

    // Inactive: no timer, but a running pass still applies.
    world.numstat = std::string("9\t9\tb.txt") + '\0';
    auto gate = std::make_shared<Gate>();
    world.gate = gate;
    time.tick();
    ASSERT_TRUE(spinUntil([&] { return gate->waiting() == 1; }));
    model->setActive(false);
    // Going inactive destroys the ticker even while a pass is held, yet that pass's result (b.txt)
    // is still applied.
    EXPECT_TRUE(time.live.empty());
    gate->open();
    awaitIdle(*model, 3);
    EXPECT_EQ(model->changes()->files.at(0).path, "b.txt");
    model->setActive(true);
    EXPECT_EQ(time.live.size(), 1u);
    awaitIdle(*model, 4);
    EXPECT_EQ(world.locked(&World::passes), 4);
}

TEST_F(InspectorModelTest, StopDuringAPassAppliesNothingAndARestartReadsAgain)
{
    auto model = makeModel();
    auto gate = std::make_shared<Gate>();
    world.gate = gate;
    model->start();
    ASSERT_TRUE(spinUntil([&] { return gate->waiting() == 1; }));
    model->stop();
    model->start();
    // Generation 3 counts start, stop and start again; the held pass belongs to generation 1 and
    // its result is dropped.
    EXPECT_EQ(model->generation(), 3u);
    gate->open();
    awaitIdle(*model, 2);
    EXPECT_EQ(world.locked(&World::passes), 2);
    EXPECT_EQ(changesNotified, 1); // only the second pass applied
    EXPECT_TRUE(model->changes());
}

TEST_F(InspectorModelTest, StoppedPassLeavesThePublishedValues)
{
    auto model = makeModel();
    model->start();
    awaitIdle(*model, 1);
    auto gate = std::make_shared<Gate>();
    world.gate = gate;
    // The held pass would read an empty list, but stop() discards it and the earlier one-file list
    // stays published.
    world.numstat = "";
    session.turnEnded();
    ASSERT_TRUE(spinUntil([&] { return gate->waiting() == 1; }));
    model->stop();
    gate->open();
    awaitIdle(*model, 2);
    EXPECT_EQ(model->changes()->files.size(), 1u);
}

TEST_F(InspectorModelTest, TheSameReadingNotifiesNoView)
{
    auto model = makeModel();
    model->start();
    awaitIdle(*model, 1);
    EXPECT_EQ(changesNotified, 1);
    EXPECT_EQ(pullsNotified, 1);
    auto environment = environmentNotified;
    session.turnEnded();
    awaitIdle(*model, 2);
    // A second pass with identical readings notifies no view.
    EXPECT_EQ(changesNotified, 1);
    EXPECT_EQ(pullsNotified, 1);
    EXPECT_EQ(environmentNotified, environment);
}

TEST_F(InspectorModelTest, ReleasingTheModelStopsItsTimerAndItsPass)
{
    auto model = makeModel();
    model->start();
    awaitIdle(*model, 1);
    EXPECT_EQ(time.live.size(), 1u);
    auto gate = std::make_shared<Gate>();
    world.gate = gate;
    time.tick();
    ASSERT_TRUE(spinUntil([&] { return gate->waiting() == 1; }));
    // The gate is opened from another thread while the model is released, so the test does not
    // hang whatever releasing does with the held pass.
    std::thread opener([&] { gate->open(); });
    model.reset();
    opener.join();
    EXPECT_TRUE(time.live.empty());
    settle();
}

TEST_F(InspectorModelTest, ListsChangeRowByRow)
{
    world.numstat = std::string("5\t0\ta.txt") + '\0' + "3\t0\tb.txt" + '\0' + "1\t0\tc.txt" + '\0';
    auto model = makeModel();
    model->start();
    awaitIdle(*model, 1);
    auto* rows = model->changedFileList();
    int resets = 0, inserts = 0, removes = 0, moves = 0, changes = 0;
    QObject::connect(rows, &QAbstractItemModel::modelReset, [&] { ++resets; });
    QObject::connect(rows, &QAbstractItemModel::rowsInserted, [&] { ++inserts; });
    QObject::connect(rows, &QAbstractItemModel::rowsRemoved, [&] { ++removes; });
    QObject::connect(rows, &QAbstractItemModel::rowsMoved, [&] { ++moves; });
    QObject::connect(rows, &QAbstractItemModel::dataChanged, [&] { ++changes; });
    // c grows to the top, b goes, d arrives, a keeps its counts.
    world.numstat = std::string("9\t0\tc.txt") + '\0' + "5\t0\ta.txt" + '\0' + "1\t1\td\nname.txt" + '\0';
    session.turnEnded();
    awaitIdle(*model, 2);
    // Updates are fine-grained: b's removal, c's move to the top, d's insertion and c's count
    // change from 1 to 9 each notify once, and nothing resets the list.
    EXPECT_EQ(resets, 0);
    EXPECT_EQ(removes, 1);
    EXPECT_EQ(moves, 1);
    EXPECT_EQ(inserts, 1);
    EXPECT_EQ(changes, 1);
    auto roles = rows->roleNames();
    // Role numbers are looked up by the names the list publishes.
    auto role = [&](const QByteArray& name) { return roles.key(name); };
    EXPECT_EQ(rows->data(rows->index(0), role("path")).toString(), "c.txt");
    EXPECT_EQ(rows->data(rows->index(2), role("path")).toString(), QString::fromUtf8("d\xE2\x90\x8Aname.txt"));
    EXPECT_EQ(rows->data(rows->index(2), role("added")).toLongLong(), 1);
    EXPECT_FALSE(rows->data(rows->index(2), role("untracked")).toBool());
}

// MARK: - Real git and a scripted gh

TEST(InspectorModelEndToEnd, RealRepositoryAndScriptedGh)
{
    testing::ScratchFolder scratch;
    // The ceiling keeps git from finding a repository above the scratch folder, the global config
    // is ignored, and PATH points at the scripted gh.
    testing::ScopedVariable ceiling("GIT_CEILING_DIRECTORIES", scratch.path().string());
    testing::ScopedVariable global("GIT_CONFIG_GLOBAL", "/dev/null");
    testing::ScopedVariable path("PATH", (scratch / "bin").string());
    auto repo = scratch / "project";
    std::filesystem::create_directories(repo);
    testing::git(repo, { "init", "-q" });
    testing::writeText(repo / "src/main.cpp", "int main() {}\n");
    testing::git(repo, { "add", "-A" });
    testing::git(repo, { "commit", "-q", "-m", "first" });
    testing::git(repo, { "checkout", "-q", "-b", "feature/inspector" });
    // The edit turns one line into three, which the model should count as 3 added and 1 removed;
    // notes.txt is untracked and so has no counts.
    testing::writeText(repo / "src/main.cpp", "int main()\n{\n}\n");
    testing::writeText(repo / "notes.txt", "n\n");
    // The script exits 2 unless gh is called with exactly the expected arguments for
    // feature/inspector, and otherwise prints pull request 42.
    testing::writeScript(scratch / "bin/gh",
        "[ \"$*\" = 'pr list --head feature/inspector --state open --json number,title,url,isDraft --limit 5' ] || exit 2\n"
        "echo '[{\"number\":42,\"title\":\"Inspector\",\"url\":\"https://github.com/o/r/pull/42\",\"isDraft\":false}]'\n");

    FakeSession session;
    // The app's readers, with time limits no loaded machine reaches.
    auto runner = std::make_shared<SystemCommandRunner>();
    auto model = std::make_unique<InspectorModel>(&session, repo, GitChangesProvider(runner, 8, 600.0),
        PullRequestsProvider(runner, 600.0));
    int finished = 0;
    QObject::connect(model.get(), &InspectorModel::passFinished, [&] { ++finished; });
    model->start();
    ASSERT_TRUE(spinUntil([&] { return finished >= 1; }));
    EXPECT_EQ(model->changes(),
        GitChanges::listed({ ChangedFile { "src/main.cpp", 3, 1, false }, ChangedFile { "notes.txt", {}, {}, true } }, 2));
    EXPECT_EQ(model->environment().branch, "feature/inspector");
    ASSERT_TRUE(model->pullRequests());
    ASSERT_EQ(model->pullRequests()->size(), 1u);
    EXPECT_EQ(model->pullRequests()->at(0).title, "Inspector");
    // The project name is the last folder of the repository path.
    EXPECT_EQ(model->projectName(), "project");
}

} // namespace
} // namespace zephra
