// The session view model's own rules, over a scripted driver: the mirror
// revision, prompts and the queue, stop notices, terminal wake-ups, scheduled
// prompts, media cards, rewind notices and the session controls.
#include "ViewModelTestSupport.h"

#include "ZephraAppKit/Session/ApprovalBroker.h"
#include "ZephraAppKit/Session/ComposerSuggestions.h"
#include "ZephraAppKit/Session/LiveAnswer.h"
#include "ZephraAppKit/Session/ScheduledTaskListModel.h"
#include "ZephraAppKit/Session/TranscriptRows.h"
#include "ZephraAppKit/Sync/SyncTranscript.h"
#include "ZephraAppKit/Transcript/TranscriptViewSupport.h"
#include "ZephraAppKit/Terminal/TerminalWaking.h"
#include "ZephraCodeKit/Permissions/PermissionDecision.h"
#include "ZephraCodeKit/Permissions/ToolCall.h"
#include "ZephraModelKit/ProviderError.h"
#include "ZephraModelKit/Support/Text.h"

#include <QCoreApplication>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace zephra {
namespace {

using testing::DriverGate;
using testing::ScriptedDriver;
using testing::waitUntil;

// Builds one view model over a fresh scripted driver and approval broker, passing through an
// optional terminal and options that default to the support header's quick options. The model is
// held in a unique_ptr so that a test can destroy it partway through, as the wait test does.
struct Fixture {
    std::shared_ptr<ScriptedDriver> driver = std::make_shared<ScriptedDriver>();
    std::shared_ptr<ApprovalBroker> broker = ApprovalBroker::make();
    std::unique_ptr<SessionViewModel> model;

    explicit Fixture(std::shared_ptr<TerminalWaking> terminal = {}, SessionViewModel::Options options = testing::quickOptions())
        : model(std::make_unique<SessionViewModel>(driver, broker, std::move(terminal), std::move(options)))
    {
    }
    // Polls through the support waitUntil until no turn is running. It returns false if that never
    // happens within the helper's limit, which is why callers wrap it in ASSERT_TRUE instead of
    // reading the items right away.
    bool idle()
    {
        return waitUntil([&] { return !model->isRunning(); });
    }
};

// Returns the Notice alternative of the item's variant, or null for any other kind of row. Callers
// can then filter rows without std::get throwing, though the tests that expect a notice
// dereference the result directly.
const TranscriptItem::Notice* noticeOf(const TranscriptItem& item) { return std::get_if<TranscriptItem::Notice>(&item.value); }

// The revision counts every mirrored assignment, including one that leaves the value as it was,
// while permissionModeChanged fires only on a real difference. Starting at 2, setting the current
// default mode gives 3 with no signal, and switching to plan gives 4 with one signal.
TEST(SessionViewModel, StartsAtRevisionTwoAndCountsMirroredAssignments)
{
    Fixture fixture;
    auto& model = *fixture.model;
    EXPECT_EQ(model.revision(), 2);
    ASSERT_EQ(model.commands().size(), 1u);
    EXPECT_EQ(model.commands()[0].name, "new");

    int told = 0;
    QObject::connect(&model, &SessionViewModel::permissionModeChanged, [&] { ++told; });
    model.changeMode(PermissionMode::defaultMode); // equal: counted, not told
    ASSERT_TRUE(waitUntil([&] { return model.revision() == 3; }));
    EXPECT_EQ(told, 0);
    model.changeMode(PermissionMode::plan);
    ASSERT_TRUE(waitUntil([&] { return model.permissionMode() == PermissionMode::plan; }));
    EXPECT_EQ(told, 1);
    EXPECT_EQ(model.revision(), 4);
}

// The wait's contract is checked case by case. The condition is checked once at the call. A true
// result, or a zero time limit, ends the wait after that single check, and done runs either way.
// Otherwise the condition is checked again until it holds. Destroying the model drops any waiter
// still pending.
TEST(SessionViewModel, AWaitChecksAtOnceThenUntilItsConditionOrItsTime)
{
    Fixture fixture;
    int checks = 0;
    bool done = false;
    fixture.model->waitUntil(10, [&] { return ++checks > 0; }, [&] { done = true; });
    EXPECT_TRUE(done) << "a condition that holds ends the wait before any pause";
    EXPECT_EQ(checks, 1);

    checks = 0;
    done = false;
    // The condition is false and no time is left, yet done still runs after exactly one check. So
    // done means the wait ended, not that its condition held.
    fixture.model->waitUntil(0, [&] { ++checks; return false; }, [&] { done = true; });
    EXPECT_TRUE(done) << "no time left: one check and no pause";
    EXPECT_EQ(checks, 1);

    bool ready = false;
    checks = 0;
    done = false;
    // ready stays false long enough for at least three checks without done. Setting it to true
    // lets a later check end the wait well inside the 600 limit.
    fixture.model->waitUntil(600, [&] { ++checks; return ready; }, [&] { done = true; });
    ASSERT_TRUE(waitUntil([&] { return checks >= 3; }));
    EXPECT_FALSE(done);
    ready = true;
    ASSERT_TRUE(waitUntil([&] { return done; })) << "seen at a later check";

    done = false;
    // This condition never holds. reset() destroys the model, and processEvents then flushes any
    // queued timer callbacks, so a stray call to done would show up as a failure.
    fixture.model->waitUntil(600, [] { return false; }, [&] { done = true; });
    fixture.model.reset();
    QCoreApplication::processEvents();
    EXPECT_FALSE(done) << "a waiter never runs after its model is gone";
}

// Input that is only whitespace adds no row and starts no turn. Other input is trimmed at both
// ends before it becomes the user row and the driver's "send:" call. One finished turn raises
// workspaceChanges to 1.
TEST(SessionViewModel, PromptsAreTrimmedAndBlankOnesIgnored)
{
    Fixture fixture;
    auto& model = *fixture.model;
    model.submit(" \n\t ");
    EXPECT_TRUE(model.items().empty());
    EXPECT_FALSE(model.isRunning());

    model.submit("  olá\n");
    ASSERT_TRUE(fixture.idle());
    ASSERT_EQ(model.items().size(), 1u);
    EXPECT_EQ(std::get<TranscriptItem::User>(model.items()[0].value).text, "olá");
    EXPECT_EQ(fixture.driver->calls(), std::vector<std::string> { "send:olá" });
    EXPECT_EQ(model.workspaceChanges(), 1);
}

// Events that arrive between two frames reach the rows together on the next
// frame: the views hear of the new answer once, however many deltas it took.
TEST(SessionViewModel, DeltasBetweenTwoFramesReachTheRowsAsOneChange)
{
    // With batchPerFrame set, the model gathers driver events and applies them once per frame. The
    // spies below count the signals that result.
    auto options = testing::quickOptions();
    options.batchPerFrame = true;
    Fixture fixture({}, options);
    // Two gates split the scripted turn. sent opens once all 40 single-letter deltas have been
    // emitted. finish keeps the turn open, so the answer is still streaming while the counts are
    // read.
    auto sent = std::make_shared<DriverGate>();
    auto finish = std::make_shared<DriverGate>();
    fixture.driver->turn = [sent, finish](const std::string&, const AgentDriver::EventHandler& onEvent, std::stop_token token) {
        for (int i = 0; i < 40; ++i)
            onEvent(AgentEvent::text("t"));
        sent->open();
        finish->wait(token);
        onEvent(AgentEvent::finished(AgentStopReason::completed()));
        return AgentResult {};
    };
    auto& model = *fixture.model;
    auto* rows = model.rows();
    QSignalSpy inserted(rows, &QAbstractItemModel::rowsInserted);
    QSignalSpy changed(rows, &QAbstractItemModel::dataChanged);
    QSignalSpy told(&model, &SessionViewModel::itemsChanged);
    model.submit("go");
    // Clearing the spies after submit drops the user row's own insertion and itemsChanged, so the
    // counts that follow cover the answer alone.
    inserted.clear();
    told.clear();
    // Every delta is queued before the GUI thread looks at any of them.
    sent->wait({});
    ASSERT_TRUE(waitUntil([&] { return model.items().size() == 2; }));
    EXPECT_EQ(testing::shown(model.items().back()), "assistant " + std::string(40, 't'));
    // The 40 deltas yield one inserted row and one itemsChanged. The live answer sits at row 1,
    // just after the user row, and its block model holds all 40 characters.
    EXPECT_EQ(inserted.count(), 1);
    // The answer streams: its growth reaches the views through its live
    // answer, not as changes of its row.
    EXPECT_EQ(changed.count(), 0);
    ASSERT_EQ(rows->liveRow(), 1);
    EXPECT_EQ(rows->liveAnswer()->blockModel().text(), QString(40, 't'));
    EXPECT_EQ(told.count(), 1);
    EXPECT_EQ(rows->lastTextLength(), 40);

    finish->open();
    ASSERT_TRUE(fixture.idle());
    EXPECT_EQ(testing::shown(model.items()), (std::vector<std::string> { "user go", "assistant " + std::string(40, 't') }));
}

// While the first turn is blocked, later prompts are queued. unqueue by id removes one and returns
// its text, and an unknown id returns nullopt. Once the gate opens, the queue drains in order,
// each prompt as its own turn with its own user and assistant rows and its own workspace change,
// for three in all.
TEST(SessionViewModel, QueuesPromptsWhileATurnRunsAndSendsThemOneByOne)
{
    Fixture fixture;
    auto gate = std::make_shared<DriverGate>();
    fixture.driver->turn = [gate](const std::string& text, const AgentDriver::EventHandler& onEvent, std::stop_token token) {
        if (text == "first")
            gate->wait(token);
        onEvent(AgentEvent::text("re: " + text));
        onEvent(AgentEvent::finished(AgentStopReason::completed()));
        return AgentResult {};
    };
    auto& model = *fixture.model;
    model.submit("first");
    // Waiting for the driver to block guarantees the first turn is already running, so the next
    // three submits queue instead of starting turns.
    ASSERT_TRUE(waitUntil([&] { return gate->waiting() == 1; }));
    model.submit("second");
    model.submit("third");
    model.submit("dropped");
    ASSERT_EQ(model.queued().size(), 3u);
    EXPECT_EQ(model.unqueue(model.queued()[2].id), "dropped");
    EXPECT_EQ(model.unqueue(UUID::random()), std::nullopt);
    EXPECT_EQ(model.queued().size(), 2u);

    gate->open();
    ASSERT_TRUE(waitUntil([&] { return model.queued().empty() && !model.isRunning(); }));
    EXPECT_EQ(fixture.driver->calls(), (std::vector<std::string> { "send:first", "send:second", "send:third" }));
    EXPECT_EQ(testing::shown(model.items()), (std::vector<std::string> { "user first", "assistant re: first",
        "user second", "assistant re: second", "user third", "assistant re: third" }));
    EXPECT_EQ(model.workspaceChanges(), 3);
}

// A row keeps of a long tool output only the start its readers show; the
// output box and the mirror cut it exactly as they cut the whole text.
TEST(SessionViewModel, ALongToolOutputIsKeptAsFarAsItsReadersShowIt)
{
    // Concatenates piece the given number of times, to build outputs long enough to be cut.
    auto repeated = [](std::string_view piece, int times) {
        std::string text;
        for (int i = 0; i < times; ++i)
            text += piece;
        return text;
    };
    // The cases cover a short output, a long single-byte one, and texts where combined marks,
    // joined emoji and CRLF make the byte, code point and grapheme counts differ. A cut counted in
    // the wrong unit would therefore show.
    const std::vector<std::string> outputs {
        "curto",
        repeated("linha de saída\n", 2000), // 30,000 characters
        repeated("e\u0301", 5000), // more bytes than characters kept, but only 5000 characters: whole
        repeated("e\u0301", 7000),
        repeated("👩‍💻 a\r\n", 3000),
    };
    TranscriptViewSupport support;
    // shown renders text as the tool output box does. mirrored passes a succeeded Read call
    // carrying that text through SyncTranscript and reads back the tool output it produces.
    auto shown = [&](const std::string& text) { return support.toolOutput(QString::fromStdString(text)); };
    auto mirrored = [](const std::string& text) {
        ToolCallItem call;
        call.id = "t";
        call.name = "Read";
        call.status = ToolCallItem::Status::succeeded;
        call.output = text;
        return SyncTranscript::items({ TranscriptItem { std::move(call) } }).at(0).toolOutput;
    };
    // The output a row keeps must render and mirror exactly as the full text does, and must equal
    // the grapheme prefix of the full text at 6002. The cut therefore never splits a grapheme.
    auto check = [&](const ToolCallItem* call, const std::string& full) {
        ASSERT_TRUE(call && call->output);
        EXPECT_EQ(shown(*call->output), shown(full));
        EXPECT_EQ(mirrored(*call->output), mirrored(full));
        EXPECT_EQ(*call->output, text::graphemePrefix(full, 6002));
    };

    Fixture fixture;
    // Stored history pairs each output as an assistant tool use with id hN, followed by a user
    // tool result with the same id. loadState then folds each pair into one tool-call row, so the
    // item count equals the output count.
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        auto id = "h" + std::to_string(i);
        fixture.driver->stored.push_back(Message { Role::assistant,
            { ToolUseBlock { id, "Read", JSONValue::object({ { "file_path", "/p/f.txt" } }) } }, std::nullopt });
        fixture.driver->stored.push_back(Message { Role::user, { ToolResultBlock { id, outputs[i], false } }, std::nullopt });
    }
    fixture.model->loadState();
    ASSERT_TRUE(waitUntil([&] { return fixture.model->items().size() == outputs.size(); }));
    for (std::size_t i = 0; i < outputs.size(); ++i)
        check(fixture.model->items()[i].toolCall(), outputs[i]);

    // The same outputs arrive again as live events with ids sN. After the turn, rowOf maps each id
    // to its row, since the user prompt row shifts the indices.
    fixture.driver->turn = [&](const std::string&, const AgentDriver::EventHandler& onEvent, std::stop_token) {
        for (std::size_t i = 0; i < outputs.size(); ++i) {
            auto id = "s" + std::to_string(i);
            onEvent(AgentEvent::toolUse(id, "Read", JSONValue::object({ { "file_path", "/p/f.txt" } })));
            onEvent(AgentEvent::toolResult(id, ToolOutput(outputs[i], false)));
        }
        onEvent(AgentEvent::finished(AgentStopReason::completed()));
        return AgentResult {};
    };
    fixture.model->submit("de novo");
    ASSERT_TRUE(fixture.idle());
    for (std::size_t i = 0; i < outputs.size(); ++i)
        check(fixture.model->items()[fixture.model->rows()->rowOf("s" + std::to_string(i))].toolCall(), outputs[i]);
}

// notice(reason) turns a stop reason into a notice row, or into nothing for a completed turn.
// Failure and hook blocking are errors, and the rest are info. A hook stop with no reason ends in
// "hook.", while an empty reason still gets ": .", so nullopt and "" stay distinct.
TEST(SessionViewModel, StopNoticesByReason)
{
    struct Case {
        AgentStopReason reason;
        std::optional<std::string> text;
        NoticeKind kind = NoticeKind::info;
    };
    const Case cases[] = {
        { AgentStopReason::failed("boom"), "Erro: boom", NoticeKind::error },
        { AgentStopReason::blockedByHook("no"), "Pedido bloqueado por um hook: no", NoticeKind::error },
        { AgentStopReason::stoppedByHook(std::nullopt), "Parado por um hook." },
        { AgentStopReason::stoppedByHook(""), "Parado por um hook: ." },
        { AgentStopReason::stoppedByHook("x"), "Parado por um hook: x." },
        { AgentStopReason::maxTurns(), "Parado: limite de passos atingido." },
        { AgentStopReason::cancelled(), "Cancelado." },
        { AgentStopReason::completed(), std::nullopt },
    };
    for (const auto& test : cases) {
        auto row = SessionViewModel::notice(test.reason);
        // Presence is checked first, so a case with no row skips the dereference below.
        ASSERT_EQ(row.has_value(), test.text.has_value());
        if (!row)
            continue;
        EXPECT_EQ(noticeOf(*row)->text, *test.text);
        EXPECT_EQ(noticeOf(*row)->kind, test.kind);
    }
}

// A provider error thrown mid-turn closes out everything open. The partial answer stops streaming,
// both thoughts get an end time, and the unfinished tool call becomes failed with the interrupted
// text. An error notice follows, errorMessage holds the error's description, and the notice text
// is announced once. That makes six rows: user, answer, thought, tool call, thought, notice.
TEST(SessionViewModel, AFailedTurnEndsItsThoughtAndSaysWhy)
{
    Fixture fixture;
    fixture.driver->turn = [](const std::string&, const AgentDriver::EventHandler& onEvent, std::stop_token) -> AgentResult {
        onEvent(AgentEvent::text("partial"));
        onEvent(AgentEvent::thinking("hmm"));
        onEvent(AgentEvent::toolUse("t1", "Read", JSONValue::object({ { "file_path", "/a" } })));
        onEvent(AgentEvent::thinking("still"));
        throw ProviderError::network("connection lost");
    };
    std::vector<std::string> announced;
    fixture.model->onAnnouncement = [&](const std::string& text) { announced.push_back(text); };
    fixture.model->submit("go");
    ASSERT_TRUE(fixture.idle());
    const auto& items = fixture.model->items();
    ASSERT_EQ(items.size(), 6u);
    EXPECT_FALSE(std::get<TranscriptItem::Assistant>(items[1].value).isStreaming);
    EXPECT_TRUE(items[2].thinking()->endedAt.has_value());
    EXPECT_EQ(items[3].toolCall()->status, ToolCallItem::Status::failed);
    EXPECT_EQ(items[3].toolCall()->output, "Interrompido antes de terminar.");
    EXPECT_TRUE(items[4].thinking()->endedAt.has_value()) << "the open thought is closed";
    auto expected = "Erro: " + ProviderError::network("connection lost").errorDescription();
    EXPECT_EQ(noticeOf(items[5])->text, expected);
    EXPECT_EQ(fixture.model->errorMessage(), ProviderError::network("connection lost").errorDescription());
    EXPECT_EQ(announced, std::vector<std::string> { expected });

    // The next turn clears the error but keeps the notice.
    fixture.driver->turn = [](const std::string&, const AgentDriver::EventHandler&, std::stop_token) { return AgentResult {}; };
    fixture.model->submit("again");
    ASSERT_TRUE(fixture.idle());
    EXPECT_FALSE(fixture.model->errorMessage().has_value());
}

// Consecutive thinking deltas join into one thought, "pensando", which is closed once text begins.
// Text deltas join into "ab", and that answer is no longer streaming after the turn. A tool result
// matched by id sets the status, the command and a shell id taken from the output. Compaction
// success and failure become notices. A result for an unknown id adds no row, which leaves six
// rows.
TEST(SessionViewModel, EventsBecomeRows)
{
    Fixture fixture;
    fixture.driver->turn = [](const std::string&, const AgentDriver::EventHandler& onEvent, std::stop_token) {
        onEvent(AgentEvent::thinking("pen"));
        onEvent(AgentEvent::thinking("sando"));
        onEvent(AgentEvent::text("a"));
        onEvent(AgentEvent::text("b"));
        onEvent(AgentEvent::toolUse("t1", "Bash", JSONValue::object({ { "command", "sleep 9 &" } })));
        onEvent(AgentEvent::toolResult("t1", ToolOutput("Command running in background with ID: shell_7", false)));
        onEvent(AgentEvent::compacted(120, 8));
        onEvent(AgentEvent::compactionFailed("sem rede"));
        onEvent(AgentEvent::toolResult("unknown", ToolOutput("x", false)));
        onEvent(AgentEvent::finished(AgentStopReason::completed()));
        return AgentResult {};
    };
    fixture.model->submit("go");
    ASSERT_TRUE(fixture.idle());
    const auto& items = fixture.model->items();
    ASSERT_EQ(items.size(), 6u);
    EXPECT_EQ(items[1].thinking()->text, "pensando");
    EXPECT_TRUE(items[1].thinking()->endedAt.has_value());
    EXPECT_EQ(std::get<TranscriptItem::Assistant>(items[2].value).text, "ab");
    EXPECT_FALSE(std::get<TranscriptItem::Assistant>(items[2].value).isStreaming);
    const auto* call = items[3].toolCall();
    EXPECT_EQ(call->status, ToolCallItem::Status::succeeded);
    EXPECT_EQ(call->command, "sleep 9 &");
    EXPECT_EQ(call->shellID, ToolCallItem::startedShellID("Command running in background with ID: shell_7"));
    EXPECT_EQ(noticeOf(items[4])->text, "Contexto resumido: 120 → 8 mensagens.");
    EXPECT_EQ(noticeOf(items[5])->text,
        "Não foi possível resumir o contexto (sem rede). A conversa segue sem resumo; se ela ficar longa demais, "
        "comece uma nova sessão.");
    EXPECT_EQ(fixture.model->rows()->rowCount(), 6);
    EXPECT_EQ(fixture.model->rows()->rowOf("t1"), 3);
}

// The terminal as the model sees it, with notices a test queues.
class NoticeTerminal final : public TerminalWaking {
public:
    // Notices queued by the test, handed out by takeFinishedNotices.
    std::vector<std::string> notices;
    // Every command passed to run, in order, so that tests can check what reached the terminal.
    std::vector<std::string> ran;

    TerminalRunReceipt run(const std::string& command, std::optional<int>, bool, std::stop_token) override
    {
        ran.push_back(command);
        return {};
    }
    std::optional<TerminalReadout> read(std::optional<int>, int, std::stop_token) override { return std::nullopt; }
    // std::exchange empties the queue as it returns it, so each batch is delivered once and
    // hasPendingNotices turns false afterwards.
    std::vector<std::string> takeFinishedNotices() override { return std::exchange(notices, {}); }
    bool hasPendingNotices() const override { return !notices.empty(); }
    int runningCommands() const override { return 0; }
    // Calls done at once, if given, since this terminal has nothing to close.
    void closeAll(std::function<void()> done) override
    {
        if (done)
            done();
    }
};

// Pending notices are joined with blank lines into one "wake:" call. The notice row lists the
// numbers found after "terminal tab", skipping "x", and gives a shorter text when there are none.
// After three wakes in a row, the fourth arrival is held back and a pause notice is shown instead.
TEST(SessionViewModel, TerminalNoticesWakeTheAgentThreeTimesInARow)
{
    auto terminal = std::make_shared<NoticeTerminal>();
    Fixture fixture(terminal);
    auto& model = *fixture.model;
    // Sets the notices, reports their arrival, and waits for the woken turn to end.
    auto wakeOnce = [&](std::vector<std::string> notices) {
        terminal->notices = std::move(notices);
        model.terminalNoticesArrived();
        return fixture.idle();
    };
    ASSERT_TRUE(wakeOnce({ "done in terminal tab 2", "also terminal tab x and terminal tab 5" }));
    EXPECT_EQ(noticeOf(model.items().back())->text, "Comando terminou no terminal (aba 2, 5)");
    EXPECT_EQ(fixture.driver->calls().back(), "wake:done in terminal tab 2\n\nalso terminal tab x and terminal tab 5");
    ASSERT_TRUE(wakeOnce({ "no tab here" }));
    EXPECT_EQ(noticeOf(model.items().back())->text, "Comando terminou no terminal");
    ASSERT_TRUE(wakeOnce({ "third" }));
    auto rows = model.items().size();

    terminal->notices = { "fourth" };
    model.terminalNoticesArrived();
    model.terminalNoticesArrived();
    // Two arrivals while paused add a single pause row and no driver call, so the pause is
    // reported once.
    ASSERT_EQ(model.items().size(), rows + 1);
    EXPECT_EQ(noticeOf(model.items().back())->text,
        "Pausado: o terminal avisou 3 vezes seguidas. Mande uma mensagem para continuar.");
    EXPECT_EQ(fixture.driver->calls().size(), 3u);

    // A prompt resets the budget; the notice still waiting wakes the agent
    // when that turn ends.
    model.submit("go on");
    // Five calls: three wakes, then "send:go on", then the held "wake:fourth".
    ASSERT_TRUE(waitUntil([&] { return fixture.driver->calls().size() == 5; }));
    EXPECT_EQ(fixture.driver->calls()[4], "wake:fourth");
    ASSERT_TRUE(fixture.idle());
}

// With no terminal, runInTerminal does nothing. With one, the command reaches run asynchronously,
// which is why the test waits for it.
TEST(SessionViewModel, RunInTerminalNeedsATerminal)
{
    Fixture without;
    without.model->runInTerminal("ls"); // nothing to do, nothing breaks
    auto terminal = std::make_shared<NoticeTerminal>();
    Fixture with(terminal);
    with.model->runInTerminal("make test");
    ASSERT_TRUE(waitUntil([&] { return !terminal->ran.empty(); }));
    EXPECT_EQ(terminal->ran, std::vector<std::string> { "make test" });
}

// Builds an enabled task on the every-five-minutes cron expression, with the given id and prompt.
// Its first two dates are set to due and its last to a later date.
Scheduler::Task task(std::string id, std::string prompt, Date due)
{
    Scheduler::Task task { std::move(id), CronExpression("*/5 * * * *"), std::move(prompt), true, due, due, due.adding(604800) };
    return task;
}

// Due prompts run as separate turns in order, each after its own notice. cron_1, which is also in
// the driver's scheduled list, gets the plain notice. The other two get the late form, with the
// missed time read in the options' UTC calendar: 420 s before 14:07 is 14:00 today, and a further
// 86400 s is 14:00 yesterday.
TEST(SessionViewModel, DuePromptsRunOneTurnAtATimeWithTheirNotice)
{
    auto calendar = *Calendar::gregorian("UTC");
    // 2026-12-17 14:07 UTC.
    Date now = calendar.moment(20804, 14 * 3600 + 7 * 60);
    auto options = testing::quickOptions();
    // A fixed clock and calendar make the hoje/ontem words and the hh:mm text independent of the
    // machine's time and zone.
    options.now = [now] { return now; };
    options.calendar = calendar;
    Fixture fixture({}, options);
    auto& model = *fixture.model;
    auto summary = CronExpression("*/5 * * * *").summary();
    fixture.driver->scheduled = { task("cron_1", "one", now) };
    fixture.driver->setDue({ task("cron_1", "one", now.adding(-300)), task("cron_2", "two", now.adding(-420)),
        task("cron_3", "three", now.adding(-86400 - 420)) });
    model.refreshSchedule();
    ASSERT_TRUE(waitUntil([&] { return fixture.driver->calls().size() == 3 && !model.isRunning(); }));
    EXPECT_EQ(fixture.driver->calls(), (std::vector<std::string> { "send:one", "send:two", "send:three" }));
    std::vector<std::string> notices;
    for (const auto& item : model.items())
        if (auto* notice = noticeOf(item))
            notices.push_back(notice->text);
    EXPECT_EQ(notices, (std::vector<std::string> { "Tarefa agendada (cron_1, " + summary + ")",
        "Tarefa agendada atrasada (cron_2, " + summary + "): era para hoje às 14:00",
        "Tarefa agendada atrasada (cron_3, " + summary + "): era para ontem às 14:00" }));
}

// close() is called while the first due prompt's turn is blocked, and the turn returns as
// cancelled. The two due prompts that had not yet run are handed back as "restore:" calls, in
// order. A submit after close sends nothing.
TEST(SessionViewModel, ClosingGivesDuePromptsItTookBackToTheScheduler)
{
    Fixture fixture;
    auto gate = std::make_shared<DriverGate>();
    fixture.driver->turn = [gate](const std::string&, const AgentDriver::EventHandler&, std::stop_token token) {
        gate->wait(token);
        AgentResult result;
        result.stopReason = AgentStopReason::cancelled();
        return result;
    };
    Date now = Date::now();
    fixture.driver->scheduled = { task("cron_1", "one", now) };
    fixture.driver->setDue({ task("cron_1", "one", now), task("cron_2", "two", now), task("cron_3", "three", now) });
    fixture.model->refreshSchedule();
    // Waiting until the first turn blocks ensures that the other two prompts are still held by the
    // model when close runs.
    ASSERT_TRUE(waitUntil([&] { return gate->waiting() == 1; }));
    fixture.model->close();
    ASSERT_TRUE(fixture.idle());
    ASSERT_TRUE(waitUntil([&] { return fixture.driver->calls().size() == 3; }));
    EXPECT_EQ(fixture.driver->calls(), (std::vector<std::string> { "send:one", "restore:cron_2", "restore:cron_3" }));
    fixture.model->submit("ignored after close");
    EXPECT_EQ(fixture.driver->calls().size(), 3u);
}

// A tool call whose result lists jobs gets a card row with id "<call id>:media", right after its
// call and before later rows. The model then polls the jobs tool. The first poll finishes one job,
// and the second asks only for the one left and gets failed, which ends the card's pending state
// after two polls.
TEST(SessionViewModel, AMediaCardIsWatchedUntilItsJobsFinish)
{
    Fixture fixture;
    int polls = 0;
    fixture.driver->jobs = [&](const std::string&, const JSONValue& input) -> std::optional<ToolOutput> {
        ++polls;
        auto asked = input.find("jobs")->asArray()->size();
        // The first answer settles one of the two jobs, so the next poll should ask for only one.
        if (polls == 1)
            return ToolOutput(R"({"jobs":[{"job_id":"3f2504e0-4f89-41d3-9a0c-0305e82c3301","status":"done","url":"https://cdn.example/a.png"}]})", false);
        EXPECT_EQ(asked, 1u);
        return ToolOutput(R"({"jobs":[{"job_id":"3f2504e0-4f89-41d3-9a0c-0305e82c3302","status":"failed"}]})", false);
    };
    // The turn emits no finished event and simply returns. The test still expects the model to
    // become idle.
    fixture.driver->turn = [](const std::string&, const AgentDriver::EventHandler& onEvent, std::stop_token) {
        onEvent(AgentEvent::toolUse("m1", "mcp__studio__generate_image", JSONValue::object({})));
        onEvent(AgentEvent::toolUse("m2", "Read", JSONValue::object({ { "file_path", "/x" } })));
        onEvent(AgentEvent::toolResult("m1", ToolOutput(R"({"jobs":[{"job_id":"3f2504e0-4f89-41d3-9a0c-0305e82c3301"},{"job_id":"3f2504e0-4f89-41d3-9a0c-0305e82c3302"}]})", false)));
        return AgentResult {};
    };
    fixture.model->submit("draw");
    ASSERT_TRUE(fixture.idle());
    const auto& items = fixture.model->items();
    // Four rows: the user prompt, call m1, m1's card, then call m2.
    ASSERT_EQ(items.size(), 4u);
    const auto* card = std::get_if<MediaCardItem>(&items[2].value);
    ASSERT_NE(card, nullptr) << "the card follows its call, before later rows";
    EXPECT_EQ(card->id, "m1:media");
    ASSERT_TRUE(waitUntil([&] { return !std::get<MediaCardItem>(fixture.model->items()[2].value).isPending(); }));
    EXPECT_EQ(polls, 2);
    EXPECT_EQ(fixture.driver->calls()[1], "jobs:mcp__studio__jobs_wait");
}

// A rewind notice says that no file needed to change when both lists are empty. Otherwise it
// counts restored and deleted files with singular and plural forms, joined by a comma. When the
// conversation also went back, a sentence is appended. Each case uses a fresh fixture and waits
// for its one workspace change.
TEST(SessionViewModel, RewindNotices)
{
    struct Case {
        bool conversation;
        std::vector<std::string> restored;
        std::vector<std::string> deleted;
        std::string text;
    };
    const Case cases[] = {
        { false, {}, {}, "Nenhum arquivo precisava mudar." },
        { true, {}, {}, "Nenhum arquivo precisava mudar. A conversa também voltou." },
        { false, { "a" }, {}, "Voltei ao estado de antes do pedido: 1 arquivo restaurado." },
        { false, {}, { "a", "b" }, "Voltei ao estado de antes do pedido: 2 apagados." },
        { true, { "a", "b", "c" }, { "d" },
            "Voltei ao estado de antes do pedido: 3 arquivos restaurados, 1 apagado. A conversa também voltou." },
    };
    for (const auto& test : cases) {
        Fixture fixture;
        fixture.model->didRewind(test.conversation, RewindReport { test.restored, test.deleted });
        ASSERT_TRUE(waitUntil([&] { return fixture.model->workspaceChanges() == 1; }));
        EXPECT_EQ(noticeOf(fixture.model->items().back())->text, test.text);
    }
}

// The cycle goes default, acceptEdits, plan and back to default, and any other mode cycles to
// default. Of the modes looped over, only bypassPermissions needs confirmation. effortLabel shows
// "Auto" when no effort is set.
TEST(SessionViewModel, ModeCycleAndEffortWords)
{
    using Mode = PermissionMode;
    EXPECT_EQ(SessionViewModel::cycled(Mode::defaultMode), Mode::acceptEdits);
    EXPECT_EQ(SessionViewModel::cycled(Mode::acceptEdits), Mode::plan);
    EXPECT_EQ(SessionViewModel::cycled(Mode::plan), Mode::defaultMode);
    for (auto mode : { Mode::dontAsk, Mode::bypassPermissions, Mode::autoMode }) {
        EXPECT_EQ(SessionViewModel::cycled(mode), Mode::defaultMode);
        EXPECT_EQ(SessionViewModel::needsConfirmation(mode), mode == Mode::bypassPermissions);
    }
    EXPECT_EQ(SessionViewModel::effortLabel(std::nullopt), "Auto");
    EXPECT_EQ(SessionViewModel::effortLabel(ReasoningEffort::xhigh), "Muito alto");

    // Two cycles started before the engine answered move one step.
    Fixture fixture;
    std::vector<PermissionMode> told;
    fixture.model->onModeChange = [&](PermissionMode mode) { told.push_back(mode); };
    fixture.model->cyclePermissionMode();
    fixture.model->cyclePermissionMode();
    // onModeChange hears both cycles, yet the mode ends at acceptEdits, one step from default, so
    // the second cycle does not advance further.
    ASSERT_TRUE(waitUntil([&] { return told.size() == 2; }));
    EXPECT_EQ(fixture.model->permissionMode(), Mode::acceptEdits);
}

// A request the broker already holds before the model exists must show as soon as the model is
// constructed. The engine thread blocks inside requester, and spinning on head() confirms the
// request is queued first. Denying it unblocks that thread, so join returns.
TEST(SessionViewModel, ABrokerThatAlreadyWaitsShowsAtOnce)
{
    auto driver = std::make_shared<ScriptedDriver>();
    auto broker = ApprovalBroker::make();
    auto requester = broker->requester();
    std::thread engine([&] {
        requester(ToolCall { "Bash", std::string("ls"), false }, PermissionDecision(PermissionBehavior::ask, "r"),
            std::nullopt, std::stop_token {});
    });
    while (!broker->head())
        std::this_thread::yield();
    SessionViewModel model(driver, broker);
    ASSERT_TRUE(model.pendingApproval().has_value());
    EXPECT_EQ(model.pendingApproval()->detail, "ls");
    model.resolveApproval(false, ApprovalScope::always);
    engine.join();
    ASSERT_TRUE(waitUntil([&] { return !model.pendingApproval(); }));
}

// Before loadState, "/" lists only the built-in new command. After loadState it lists the
// session's three commands sorted by title. "@ma" asks the driver for files, logged as
// "files:ma:8". Text with no trigger yields an empty list.
TEST(SessionViewModel, TheComposerListsTheSessionsCommandsAndFiles)
{
    Fixture fixture;
    auto& model = *fixture.model;
    // Collects "title | subtitle" from the asynchronous callback. If no callback arrives, the
    // EXPECT fails and an empty list is returned, so the caller compares instead of crashing.
    auto titles = [&](const std::string& text) {
        std::optional<std::vector<std::string>> shown;
        model.suggestions()->suggestions(text, [&](std::vector<ComposerSuggestion> rows) {
            shown.emplace();
            for (const auto& row : rows)
                shown->push_back(row.title + " | " + row.subtitle);
        });
        EXPECT_TRUE(waitUntil([&] { return shown.has_value(); }));
        return shown.value_or(std::vector<std::string> {});
    };
    EXPECT_EQ(titles("/"), std::vector<std::string> { "/new | Começar uma sessão nova" });

    model.loadState();
    ASSERT_TRUE(waitUntil([&] { return model.commands().size() == 3; }));
    EXPECT_EQ(titles("/"), (std::vector<std::string> { "/atalho | Antes de new", "/deploy | Publicar · <ambiente>",
        "/new | Começar uma sessão nova" }));
    EXPECT_EQ(titles("veja @ma"), (std::vector<std::string> { "main.cpp | Sources/App", "README.md | " }));
    EXPECT_EQ(fixture.driver->calls().back(), "files:ma:8");
    EXPECT_TRUE(titles("sem gatilho").empty());
}

} // namespace
} // namespace zephra
