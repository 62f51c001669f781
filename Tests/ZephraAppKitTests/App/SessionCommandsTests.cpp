// The "Sessão" menu over session actions and the real app model's list.

#include "ShellTestSupport.h"

#include "ZephraAppKit/App/SessionCommands.h"

#include <QSignalSpy>

using namespace zephra;
using namespace zephra::testing;
namespace fs = std::filesystem;

namespace {

// The defaulted == lets a whole set of counts be compared with a case's expectation.
struct Requests {
    int stop = 0;
    int focus = 0;
    int cycle = 0;
    int checkpoints = 0;
    bool operator==(const Requests&) const = default;
};

// Counts the requests a session view would carry out.
struct Heard {
    Requests counts;
    explicit Heard(SessionActions& actions)
    {
        QObject::connect(&actions, &SessionActions::stopRequested, [this] { ++counts.stop; });
        QObject::connect(&actions, &SessionActions::focusComposerRequested, [this] { ++counts.focus; });
        QObject::connect(&actions, &SessionActions::cycleModeRequested, [this] { ++counts.cycle; });
        QObject::connect(&actions, &SessionActions::showCheckpointsRequested, [this] { ++counts.checkpoints; });
    }
};

// Presses every command, enabled or not, so the counts show which ones actually reach the actions.
void pressEverything(SessionCommands& commands)
{
    commands.stop();
    commands.focusComposer();
    commands.cycleMode();
    commands.showCheckpoints();
}

} // namespace

TEST(SessionCommands, ItemsFollowTheKeyWindowsSession)
{
    struct Case {
        const char* name;
        std::optional<bool> running; // none: the key window shows no session
        bool stop, focus, cycle, checkpoints;
        Requests acted;
    };
    // Idle: stop is off while focus, cycle and checkpoints work. Running: stop works and
    // checkpoints are off. Each enabled item, when pressed, gives exactly one request.
    const Case cases[] = {
        { "no session", std::nullopt, false, false, false, false, {} },
        { "idle", false, false, true, true, true, { 0, 1, 1, 1 } },
        { "running a turn", true, true, true, true, false, { 1, 1, 1, 0 } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // No app model is given, so previous and next stay off in every case.
        SessionCommands commands(nullptr);
        SessionActions actions;
        Heard heard(actions);
        // Without setActions there is no view, so every item is off and pressing does nothing.
        if (c.running) {
            actions.setRunning(*c.running);
            commands.setActions(&actions);
        }
        EXPECT_EQ(commands.canStop(), c.stop);
        EXPECT_EQ(commands.hasActions(), c.focus);
        EXPECT_EQ(commands.hasActions(), c.cycle);
        EXPECT_EQ(commands.canShowCheckpoints(), c.checkpoints);
        EXPECT_FALSE(commands.canGoToPrevious());
        EXPECT_FALSE(commands.canGoToNext());
        pressEverything(commands);
        EXPECT_EQ(heard.counts, c.acted);
    }
}

TEST(SessionCommands, AStartingOrEndingTurnFlipsStopAndRestorePoints)
{
    SessionCommands commands(nullptr);
    SessionActions actions;
    commands.setActions(&actions);
    // Two flips give two stateChanged signals; the commands follow the running state as it
    // changes.
    QSignalSpy changed(&commands, &SessionCommands::stateChanged);
    actions.setRunning(true);
    EXPECT_TRUE(commands.canStop());
    EXPECT_FALSE(commands.canShowCheckpoints());
    actions.setRunning(false);
    EXPECT_FALSE(commands.canStop());
    EXPECT_TRUE(commands.canShowCheckpoints());
    EXPECT_EQ(changed.count(), 2);
}

TEST(SessionCommands, ActsOnTheKeyWindowOnlyAndForgetsAViewThatWentAway)
{
    SessionCommands commands(nullptr);
    SessionActions first;
    Heard firstHeard(first);
    auto second = std::make_unique<SessionActions>();
    Heard secondHeard(*second);
    first.setRunning(true);
    second->setRunning(true);
    commands.setActions(&first);
    // The later setActions replaces the earlier one, so only the second view hears the stop.
    commands.setActions(second.get());
    commands.stop();
    EXPECT_EQ(firstHeard.counts.stop, 0);
    EXPECT_EQ(secondHeard.counts.stop, 1);

    QSignalSpy gone(&commands, &SessionCommands::actionsChanged);
    // The commands notice the view being destroyed: actionsChanged fires once and the pointer is
    // dropped.
    second.reset();
    EXPECT_EQ(gone.count(), 1);
    EXPECT_FALSE(commands.hasActions());
    EXPECT_FALSE(commands.canStop());
    pressEverything(commands); // nothing to act on, nothing happens
    // The replaced first view hears nothing, even after it turns idle.
    first.setRunning(false);
    EXPECT_EQ(firstHeard.counts, Requests {});
}

TEST(SessionCommands, PreviousAndNextFollowTheListWithoutWrapping)
{
    OpenProjectFixture f;
    auto projects = f.home / ".zephra" / "projects";
    auto a = f.storedSession("a");
    auto b = f.storedSession("b");
    auto c = f.storedSession("c");
    // Newest first by the file's time: c, b, a.
    auto now = fs::file_time_type::clock::now();
    fs::last_write_time(SessionStore(projects, f.project).fileURL(a), now - std::chrono::hours(3));
    fs::last_write_time(SessionStore(projects, f.project).fileURL(b), now - std::chrono::hours(2));
    SessionCommands commands(f.model.get());
    // Opening b, the middle session, enables both directions.
    ASSERT_TRUE(complete([&](auto done) { f.model->openSession(b, f.project, done); }));
    EXPECT_TRUE(commands.canGoToPrevious());
    EXPECT_TRUE(commands.canGoToNext());

    // Next moves toward older sessions, from b to a.
    commands.goToNext();
    // Switching completes later, so the test waits for the model's current id.
    ASSERT_TRUE(waitUntil([&] { return f.model->currentSessionID() == a; }));
    EXPECT_TRUE(commands.canGoToPrevious());
    EXPECT_FALSE(commands.canGoToNext()) << "the last session: nothing wraps";
    // At the end of the list this press changes nothing, so the following previous goes from a to
    // b.
    commands.goToNext();

    commands.goToPrevious();
    ASSERT_TRUE(waitUntil([&] { return f.model->currentSessionID() == b; }));
    commands.goToPrevious();
    ASSERT_TRUE(waitUntil([&] { return f.model->currentSessionID() == c; }));
    EXPECT_FALSE(commands.canGoToPrevious()) << "the first session: nothing wraps";
    EXPECT_TRUE(commands.canGoToNext());
}
