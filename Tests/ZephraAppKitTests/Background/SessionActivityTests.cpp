/*
 * Checks SessionActivity, which polls watched conversations through title and state callbacks and
 * reports changes as ActivityEvents through onEvent. It also keeps running, waiting and ready rows
 * for display. The Tracker fixture owns the activity, collects its events and counts
 * entriesChanged signals. Each watch() hands the activity lambdas bound to a FakeConversation, so
 * a test edits that object and calls check() to see the result. The first check after watching
 * only records state; later checks alert on changes.
 */
#include "ZephraAppKit/Background/SessionActivity.h"

#include <gtest/gtest.h>

#include <memory>

namespace zephra {
namespace {

using State = ActivityEntry::State;

// A conversation whose state the test sets between checks; `gone` releases it.
struct FakeConversation {
    std::string title = "Conversa";
    // Snapshot the state callback returns on each check while the conversation is not gone.
    SessionAlertState state;
    // When set, the state callback yields nullopt, which the activity treats as a released
    // session.
    bool gone = false;
};

// Fixture wiring the activity's callback and signal into plain collections and counters.
struct Tracker {
    SessionActivity activity;
    std::vector<ActivityEvent> events;
    // Keyed by id followed by project, so the same id in another project gets its own fake, and
    // watching the same pair again replaces the stored fake.
    std::map<std::string, std::shared_ptr<FakeConversation>> sessions;
    // Count of entriesChanged signals, used to show that unchanged checks trigger no re-render.
    int changes = 0;

    Tracker()
    {
        activity.onEvent = [this](const ActivityEvent& event) { events.push_back(event); };
        QObject::connect(&activity, &SessionActivity::entriesChanged, [this] { ++changes; });
    }

    // Makes a fresh fake that the callbacks share ownership of, so they keep working after the map
    // entry is replaced. Code conversations pass the project, by default "/p/app"; chats pass
    // none.
    FakeConversation& watch(const std::string& id, const std::string& project = "/p/app", bool chat = false)
    {
        auto fake = sessions[id + project] = std::make_shared<FakeConversation>();
        auto title = [fake] { return fake->title; };
        auto state = [fake]() -> std::optional<SessionAlertState> {
            if (fake->gone)
                return std::nullopt;
            return fake->state;
        };
        if (chat)
            activity.watchChat(id, title, state);
        else
            activity.watchCode(id, project, title, state);
        return *fake;
    }

    // Runs one check with the given focused conversation id and returns only the events that check
    // produced.
    std::vector<ActivityEvent> check(std::optional<std::string> focused = std::nullopt)
    {
        events.clear();
        activity.check(focused);
        return events;
    }
};

// Helpers for the two states without pending attention, and for approval and question attention
// with an id chosen by the caller.
SessionAlertState running() { return {std::nullopt, true}; }
SessionAlertState idle() { return {std::nullopt, false}; }
SessionAttention approval(const char* id) { return {id, SessionAttention::Approval {"Bash", "ls"}}; }
SessionAttention question(const char* id) { return {id, SessionAttention::Question {"Qual pasta?"}}; }

ActivityEvent finished(const ConversationRef& ref, const std::string& title, bool focused = false)
{
    return {SessionAlert::finished(), ref, title, focused};
}

// Expected row with the fixture's default project "/p/app"; rows compare by id, title, project and
// state.
ActivityEntry entry(const std::string& id, State state, const std::string& title = "Conversa")
{
    return {id, title, "/p/app", state};
}

// Across three sessions, the second check emits one event each in watch order: attention for A's
// approval and B's question, and finished for C, which went idle. The rows become waiting, waiting
// and ready, and the dot shows.
TEST(SessionActivity, ApprovalsQuestionsAndFinishedTurnsOfSeveralSessionsAlertOnce)
{
    Tracker t;
    auto& a = t.watch("A");
    auto& b = t.watch("B");
    auto& c = t.watch("C");
    a.state = running();
    b.state = running();
    c.state = running();
    EXPECT_TRUE(t.check().empty()); // the first check only records
    EXPECT_EQ(t.activity.entries(), (std::vector {entry("A", State::running), entry("B", State::running), entry("C", State::running)}));
    EXPECT_FALSE(t.activity.showsDot());

    a.state = {approval("AP-1"), true};
    b.state = {question("Q-1"), true};
    c.state = idle();
    auto events = t.check();
    ASSERT_EQ(events.size(), 3U);
    EXPECT_EQ(events[0], (ActivityEvent {SessionAlert::attentionOf(approval("AP-1")), ConversationRef::code("A", "/p/app"), "Conversa", false}));
    EXPECT_EQ(events[1], (ActivityEvent {SessionAlert::attentionOf(question("Q-1")), ConversationRef::code("B", "/p/app"), "Conversa", false}));
    EXPECT_EQ(events[2], finished(ConversationRef::code("C", "/p/app"), "Conversa"));
    EXPECT_EQ(t.activity.entries(), (std::vector {entry("A", State::waiting), entry("B", State::waiting), entry("C", State::ready)}));
    EXPECT_TRUE(t.activity.showsDot());

    // The same pending requests over many checks: nothing more, and no re-render.
    int changes = t.changes;
    // Repeating identical snapshots produces no events and no entriesChanged signal.
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(t.check().empty());
    EXPECT_EQ(t.changes, changes);

    // A second approval with a new id alerts again.
    a.state = {approval("AP-2"), true};
    // Attention is tracked by request id, so AP-2 alerts although A was already waiting.
    EXPECT_EQ(t.check().size(), 1U);

    // Seen marks clear ready rows only.
    t.activity.markSeen("C");
    // markSeen on the waiting row A changes nothing; only C's ready row goes.
    t.activity.markSeen("A");
    EXPECT_EQ(t.activity.entries(), (std::vector {entry("A", State::waiting), entry("B", State::waiting)}));
}

// A finished event records whether its conversation was focused. A focused finish leaves no ready
// row and so no dot, while a finish elsewhere or with nothing focused adds a ready row.
TEST(SessionActivity, FinishedTurnOnScreenAndOffScreen)
{
    struct Case {
        const char* name;
        std::optional<std::string> focused;
        bool focusedEvent;
        std::vector<ActivityEntry> entries;
    };
    const Case cases[] = {
        {"on screen", "A", true, {}},
        {"other conversation on screen", "Z", false, {entry("A", State::ready)}},
        {"nothing on screen", std::nullopt, false, {entry("A", State::ready)}},
    };
    for (const auto& c : cases) {
        Tracker t;
        auto& a = t.watch("A");
        a.state = running();
        t.check(c.focused);
        a.state = idle();
        auto events = t.check(c.focused);
        ASSERT_EQ(events.size(), 1U) << c.name;
        EXPECT_EQ(events[0], finished(ConversationRef::code("A", "/p/app"), "Conversa", c.focusedEvent)) << c.name;
        EXPECT_EQ(t.activity.entries(), c.entries) << c.name;
        EXPECT_EQ(t.activity.showsDot(), !c.entries.empty()) << c.name;
    }
}

// The first check lists running and waiting rows but adds no ready row for a session that is
// already idle, even though B's approval arrives while it is not running.
TEST(SessionActivity, FirstCheckShowsStateWithoutEvents)
{
    Tracker t;
    t.watch("A").state = running();
    t.watch("B").state = {approval("X"), false};
    t.watch("C").state = idle();
    EXPECT_TRUE(t.check().empty());
    EXPECT_EQ(t.activity.entries(), (std::vector {entry("A", State::running), entry("B", State::waiting)}));
}

// Ready rows are ordered by when their turns finished: B from an earlier check comes ahead of A
// and C, while events within one check follow watch order. Later checks refresh the title of an
// unseen row, drop a ready row once it is focused, and move a row that runs again to the running
// rows, which come before ready ones.
TEST(SessionActivity, ReadyRowsKeepFinishingOrderAndLeaveWhenSeenOrFocusedOrRunning)
{
    Tracker t;
    auto& a = t.watch("A");
    auto& b = t.watch("B");
    auto& c = t.watch("C");
    a.state = b.state = c.state = running();
    t.check();
    b.state = idle();
    t.check();
    a.state = idle();
    c.state = idle();
    auto events = t.check();
    ASSERT_EQ(events.size(), 2U);
    EXPECT_EQ(events[0].conversation.id, "A"); // watch order within one check
    EXPECT_EQ(events[1].conversation.id, "C");
    EXPECT_EQ(t.activity.entries(), (std::vector {entry("B", State::ready), entry("A", State::ready), entry("C", State::ready)}));

    // A new title reaches an unseen row.
    a.title = "Renomeada";
    t.check();
    EXPECT_EQ(t.activity.entries()[1].title, "Renomeada");

    // Focus removes it in the very same check; running again moves it to the live rows.
    t.check("B");
    c.state = running();
    t.check();
    EXPECT_EQ(t.activity.entries(), (std::vector {entry("C", State::running), entry("A", State::ready, "Renomeada")}));

    // markSeen acts at once and leaves rows of other states alone.
    t.activity.markSeen("C");
    t.activity.markSeen("A");
    EXPECT_EQ(t.activity.entries(), (std::vector {entry("C", State::running)}));
}

// Watching A again in the same project keeps its place and its memory of approval X, so it does
// not alert again, but takes the new title. A under /p/other is a separate conversation, added at
// the end.
TEST(SessionActivity, WatchingAgainKeepsPlaceAndMemoryAndAnotherProjectIsAnotherConversation)
{
    Tracker t;
    t.watch("A").state = running();
    t.watch("B").state = running();
    t.check();
    // Reaches the fake through its map key, id followed by project.
    t.sessions["A/p/app"]->state = {approval("X"), true};
    EXPECT_EQ(t.check().size(), 1U);

    auto& again = t.watch("A");
    again.state = {approval("X"), true};
    again.title = "Nova fonte";
    auto& other = t.watch("A", "/p/other");
    other.state = running();
    EXPECT_TRUE(t.check().empty());
    EXPECT_EQ(t.activity.entries(), (std::vector<ActivityEntry> {entry("A", State::waiting, "Nova fonte"),
                                        entry("B", State::running), {"A", "Conversa", "/p/other", State::running}}));
}

// Once the state callback returns nullopt, the session is dropped without an event and its ready
// row stays. Later snapshots are no longer read, even when the callback works again.
TEST(SessionActivity, AReleasedSessionDropsOutWithoutEventAndKeepsItsReadyRow)
{
    Tracker t;
    auto& a = t.watch("A");
    a.state = running();
    t.check();
    a.state = idle();
    t.check();
    a.gone = true;
    a.state = running();
    EXPECT_TRUE(t.check().empty());
    EXPECT_EQ(t.activity.entries(), (std::vector {entry("A", State::ready)}));
    a.gone = false; // a released object never comes back: the record is gone
    EXPECT_TRUE(t.check().empty());
    EXPECT_EQ(t.activity.entries(), (std::vector {entry("A", State::ready)}));
}

// A chat yields a finished event carrying the title read at that check, but never gets a row.
TEST(SessionActivity, AChatOnlyGivesFinishedEventsAndNoRow)
{
    Tracker t;
    auto& chat = t.watch("chat-1", "", true);
    chat.state = running();
    t.check();
    chat.title = "Receitas";
    chat.state = idle();
    auto events = t.check();
    ASSERT_EQ(events.size(), 1U);
    EXPECT_EQ(events[0], finished(ConversationRef::chat("chat-1"), "Receitas"));
    EXPECT_TRUE(t.activity.entries().empty());
}

// groups() lists only non-empty groups, in the order running, waiting, ready. groupList() gives
// the same as QVariant maps, with a title per group and, as the assertion shows, a projectName of
// "app" for "/p/app".
TEST(SessionActivity, GroupsComeInStateOrderWithoutEmptyGroups)
{
    Tracker t;
    EXPECT_TRUE(t.check().empty());
    EXPECT_TRUE(t.activity.groups().empty());
    EXPECT_FALSE(t.activity.showsDot());

    auto& a = t.watch("A");
    auto& b = t.watch("B");
    auto& c = t.watch("C");
    a.state = b.state = c.state = running();
    t.check();
    a.state = idle();
    b.state = {approval("X"), false};
    t.check();
    using Group = SessionActivity::Group;
    EXPECT_EQ(t.activity.groups(), (std::vector<Group> {{State::running, {entry("C", State::running)}},
                                       {State::waiting, {entry("B", State::waiting)}}, {State::ready, {entry("A", State::ready)}}}));
    auto list = t.activity.groupList();
    ASSERT_EQ(list.size(), 3);
    EXPECT_EQ(list[1].toMap()["title"].toString(), QStringLiteral("Aguardando você"));
    EXPECT_EQ(list[2].toMap()["entries"].toList()[0].toMap()["projectName"].toString(), QStringLiteral("app"));
}

} // namespace
} // namespace zephra
