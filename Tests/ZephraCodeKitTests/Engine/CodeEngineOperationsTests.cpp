// What the host asks of a running session besides turns, against real
// stores in scratch folders and a scripted model.
#include "EngineTestSupport.h"

#include "ZephraCodeKitTests/MCP/MCPTestSupport.h"

#include "ZephraCodeKit/Engine/EngineError.h"
#include "ZephraCodeKit/Permissions/PermissionStore.h"
#include "ZephraCodeKit/Sessions/CheckpointStore.h"
#include "ZephraCodeKit/Sessions/SessionManagementError.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace zephra {
namespace {

using testing::EngineHarness;
using testing::Latch;
using testing::ScriptedResponse;
using testing::readText;
using testing::texts;
using testing::writeText;
namespace fs = std::filesystem;

// Builds a Write tool call that sets the whole content of the file.
ModelEvent::ToolUse writeCall(const std::string& id, const fs::path& file, const std::string& content)
{
    return testing::call(id, "Write",
        JSONValue::object({ { "file_path", file.string() }, { "content", content } }));
}

// Names of the tools offered in one request, in the order it lists them.
std::vector<std::string> toolNamesOf(const ModelRequest& request)
{
    std::vector<std::string> names;
    for (const auto& tool : request.tools)
        names.push_back(tool.name);
    return names;
}

bool contains(const std::vector<std::string>& names, const std::string& name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

// A turn held inside its model request until the test lets it go.
struct HeldTurn {
    // The responder is replaced before the thread starts, so the turn's first request blocks in
    // arrive; the constructor returns only once that has happened, so the turn is known to be
    // running.
    HeldTurn(EngineHarness& harness, CodeEngine& engine)
    {
        harness.provider->setResponder([this](const ModelRequest&) {
            latch.arrive();
            return ScriptedResponse::text("done");
        });
        thread = std::thread([this, &engine] { engine.send("slow turn"); });
        latch.waitForArrival();
    }
    // Opening the latch lets the turn get its "done" reply; joining waits for it to end. Each held
    // turn adds two messages, the prompt and the reply.
    ~HeldTurn()
    {
        latch.open();
        thread.join();
    }
    Latch latch;
    std::thread thread;
};

// Returns the kind of the EngineError that the body throws. Other exceptions pass through; a body
// that throws nothing makes this throw, so the test fails.
template<typename Body>
EngineError::Kind engineErrorOf(Body&& body)
{
    try {
        body();
    } catch (const EngineError& error) {
        return error.kind();
    }
    throw std::runtime_error("no EngineError was thrown");
}

TEST(CodeEngineOperations, ContextMeterFollowsTheModelsWindowAndTheCeiling)
{
    EngineHarness harness;
    struct Case {
        std::int64_t window;
        std::optional<std::int64_t> ceiling;
        std::int64_t compactAt;
    };
    // The expected points fit the lower of four fifths of the window and the ceiling: 100000 with
    // no ceiling gives 80000; a ceiling of 50000 gives 50000; for 200000, 160000 is below the
    // ceiling of 300000.
    for (auto [window, ceiling, compactAt] : { Case { 100000, std::nullopt, 80000 }, Case { 100000, 50000, 50000 },
             Case { 200000, 300000, 160000 } }) {
        auto engine = harness.start(std::nullopt, [&](EngineConfiguration& configuration) {
            configuration.contextWindow = window;
            configuration.compactionCeiling = ceiling;
        });
        // A fresh session counts zero tokens; the last field stays empty.
        EXPECT_EQ(engine->contextUsage(), (ContextUsage { 0, window, compactAt, std::nullopt }));
    }

    auto engine = harness.start(std::nullopt, [](EngineConfiguration& configuration) {
        // Any model but "big" gets no window from here, so the default of 200000 holds (checked
        // below).
        configuration.contextWindowFor = [](const std::string& model) -> std::optional<std::int64_t> {
            if (model == "big")
                return 1000000;
            return std::nullopt;
        };
    });
    // A long reply, so the estimate after the turn is above zero.
    harness.provider->add(ScriptedResponse::text(std::string(4000, 'x')));
    engine->send("hello");
    auto usage = engine->contextUsage();
    EXPECT_GT(usage.tokens, 0);
    EXPECT_EQ(usage.window, 200000);
    // Changing the model changes the window but keeps the token count of the same history.
    engine->changeModel("big");
    EXPECT_EQ(engine->modelName(), "big");
    EXPECT_EQ(engine->configuration().modelSelection->name(), "big"); // shared with the host
    EXPECT_EQ(engine->contextUsage().window, 1000000);
    EXPECT_EQ(engine->contextUsage().tokens, usage.tokens);

    // No effort is set at first; setEffort goes into the shared selection and into the next
    // request.
    EXPECT_EQ(engine->effort(), std::nullopt);
    engine->setEffort(ReasoningEffort::high);
    EXPECT_EQ(engine->configuration().modelSelection->effort(), ReasoningEffort::high);
    harness.provider->add(ScriptedResponse::text("ok"));
    engine->send("again");
    EXPECT_EQ(harness.provider->requests().back().effort, ReasoningEffort::high);
}

TEST(CodeEngineOperations, ModeChangesReachTheNextTurn)
{
    EngineHarness harness;
    auto outside = harness.scratch / "outside.txt";
    writeText(outside, "outside\n");
    std::atomic<int> asked = 0;
    auto engine = harness.start(std::nullopt, [&](EngineConfiguration& configuration) {
        configuration.approver = [&](const ToolCall&, const PermissionDecision&, std::stop_token) {
            ++asked;
            return false;
        };
    });
    // The harness starts in bypass mode; switching to the default mode takes effect on the next
    // turn.
    ASSERT_EQ(engine->permissionMode(), PermissionMode::bypassPermissions);
    engine->setPermissionMode(PermissionMode::defaultMode);
    EXPECT_EQ(engine->permissionMode(), PermissionMode::defaultMode);
    harness.provider->add(ScriptedResponse::toolCalls(
        { testing::call("r1", "Read", JSONValue::object({ { "file_path", outside.string() } })) }));
    harness.provider->add(ScriptedResponse::text("ok"));
    engine->send("read it");
    // Reading outside the project asked the approver once; the denial still let the turn end with
    // the queued text.
    EXPECT_EQ(asked.load(), 1);
}

class CodeEngineRules : public ::testing::Test {
protected:
    // A turn that reads a file outside the project: asks in the default mode.
    int askedDuringARead(CodeEngine& engine)
    {
        // Reset per turn, so the result counts only this turn's asks.
        asked = 0;
        harness.provider->add(ScriptedResponse::toolCalls(
            { testing::call("r", "Read", JSONValue::object({ { "file_path", outside.string() } })) }));
        harness.provider->add(ScriptedResponse::text("ok"));
        engine.send("read the outside file");
        return asked.load();
    }
    // Each call builds a new engine on the same harness, so the same home and permission file.
    std::shared_ptr<CodeEngine> start()
    {
        return harness.start(std::nullopt, [&](EngineConfiguration& configuration) {
            configuration.permissionMode = PermissionMode::defaultMode;
            configuration.approver = [this](const ToolCall&, const PermissionDecision&, std::stop_token) {
                ++asked;
                return false;
            };
        });
    }
    // Where rules that should outlast the session are written, under the harness's home.
    fs::path permissionFile() const { return harness.home / ".zephra" / "permissions.json"; }

    EngineHarness harness;
    // Relies on harness being declared before this member, so the scratch folder exists when the
    // file is written.
    fs::path outside = [this] {
        writeText(harness.scratch / "outside.txt", "outside\n");
        return harness.scratch / "outside.txt";
    }();
    std::atomic<int> asked = 0;
};

TEST_F(CodeEngineRules, ASessionRuleAppliesAtOnceAndIsNotStored)
{
    auto engine = start();
    EXPECT_EQ(askedDuringARead(*engine), 1);
    // "Read(" is not a well-formed rule and is refused with false; "Read" is accepted.
    EXPECT_FALSE(engine->allowForSession("Read(")); // not a rule
    EXPECT_TRUE(engine->allowForSession("Read"));
    EXPECT_EQ(askedDuringARead(*engine), 0);
    // A session rule writes nothing to disk, so a new engine asks again.
    EXPECT_FALSE(fs::exists(permissionFile()));
    EXPECT_EQ(askedDuringARead(*start()), 1);
}

TEST_F(CodeEngineRules, AnAlwaysRuleIsStoredForLaterSessions)
{
    auto engine = start();
    // A malformed rule is refused and nothing is written.
    EXPECT_FALSE(engine->allowAlways("Read("));
    EXPECT_FALSE(fs::exists(permissionFile()));
    EXPECT_TRUE(engine->allowAlways("Read"));
    // Adding a rule already stored still returns true.
    EXPECT_TRUE(engine->allowAlways("Read")); // already stored: still true
    EXPECT_EQ(askedDuringARead(*engine), 0);
    EXPECT_NE(readText(permissionFile()).find("\"Read\""), std::string::npos);
    // The stored rule is read by a later engine, which then asks nothing.
    EXPECT_EQ(askedDuringARead(*start()), 0);
}

TEST_F(CodeEngineRules, AnAlwaysRuleThatCannotBeStoredIsNotAllowedEither)
{
    auto engine = start();
    // A folder at the file's path makes the write fail, and the rule must not be applied in memory
    // either.
    fs::create_directories(permissionFile()); // a folder where the file goes
    EXPECT_ANY_THROW(engine->allowAlways("Read"));
    EXPECT_EQ(askedDuringARead(*engine), 1);
}

class CodeEngineRewind : public ::testing::Test {
protected:
    // Two turns: the first creates notes.txt, the second rewrites it.
    void SetUp() override
    {
        // Each turn is prompt, Write call, tool result and text, four messages, so two turns give
        // eight; each turn also leaves one checkpoint.
        engine = harness.start();
        harness.provider->add(ScriptedResponse::toolCalls({ writeCall("w1", file, "one\n") }));
        harness.provider->add(ScriptedResponse::text("created"));
        harness.provider->add(ScriptedResponse::toolCalls({ writeCall("w2", file, "two\n") }));
        harness.provider->add(ScriptedResponse::text("changed"));
        engine->send("create notes");
        engine->send("change notes");
        auto list = engine->checkpoints();
        ASSERT_EQ(list.size(), 2u);
        // The checkpoint list is oldest first: the first id is from the turn that created the
        // file.
        first = list[0].id;
        second = list[1].id;
        ASSERT_EQ(engine->messages().size(), 8u);
    }

    EngineHarness harness;
    fs::path file = harness.project / "notes.txt";
    std::shared_ptr<CodeEngine> engine;
    std::int64_t first = 0;
    std::int64_t second = 0;
};

TEST_F(CodeEngineRewind, FilesOnlyKeepsTheConversation)
{
    // The preview names the same files the rewind then restores, without changing them.
    auto preview = engine->previewRewind(second);
    EXPECT_EQ(preview.restored, std::vector<std::string> { file.string() });
    // False rewinds files only: notes.txt goes back to its content before the second turn, and all
    // eight messages stay, in memory and on disk.
    auto report = engine->rewind(second, false);
    EXPECT_EQ(report.restored, std::vector<std::string> { file.string() });
    EXPECT_EQ(readText(file), "one\n");
    EXPECT_EQ(engine->messages().size(), 8u);
    EXPECT_EQ(harness.store().load(engine->sessionID()).messages.size(), 8u);
}

TEST_F(CodeEngineRewind, WithTheConversationToTheFirstTurnLeavesNothing)
{
    // Renamed before the rewind, to show the title survives emptying the conversation.
    engine->renameSession(engine->sessionID(), "Notas");
    // The file did not exist before the first turn, so it is deleted rather than restored.
    auto report = engine->rewind(first, true);
    EXPECT_EQ(report.deleted, std::vector<std::string> { file.string() });
    EXPECT_FALSE(fs::exists(file));
    EXPECT_TRUE(engine->history().empty());
    auto stored = harness.store().load(engine->sessionID());
    EXPECT_TRUE(stored.messages.empty());
    EXPECT_EQ(stored.title, "Notas");
    // No message line remains in the session file, not only in what load returns.
    EXPECT_EQ(readText(harness.sessionFile(engine->sessionID())).find("\"message\""), std::string::npos);

    // The session goes on from there, in memory and on disk.
    harness.provider->add(ScriptedResponse::text("fresh"));
    engine->send("start over");
    EXPECT_EQ(texts(engine->messages()), (std::vector<std::string> { "start over", "fresh" }));
    EXPECT_EQ(harness.store().load(engine->sessionID()).messages, engine->messages());
}

TEST_F(CodeEngineRewind, WithTheConversationToALaterTurnKeepsTheEarlierOne)
{
    // Keeps the first turn's four messages, ending with "created", and drops the second turn's
    // checkpoint.
    engine->rewind(second, true);
    EXPECT_EQ(readText(file), "one\n");
    EXPECT_EQ(texts(engine->messages()).back(), "created");
    EXPECT_EQ(engine->messages().size(), 4u);
    EXPECT_EQ(harness.store().load(engine->sessionID()).messages, engine->messages());
    EXPECT_EQ(engine->checkpoints().size(), 1u);
}

TEST_F(CodeEngineRewind, AnUnknownCheckpointChangesNothing)
{
    // Both kinds of rewind throw on an unknown id, with different error types, and neither touches
    // the file or the messages.
    EXPECT_THROW(engine->rewind(second + 100, true), CheckpointRewindError);
    EXPECT_THROW(engine->rewind(second + 100, false), CheckpointStore::CheckpointError);
    EXPECT_EQ(readText(file), "two\n");
    EXPECT_EQ(engine->messages().size(), 8u);
}

TEST_F(CodeEngineRewind, IsRefusedWhileATurnRuns)
{
    {
        HeldTurn turn(harness, *engine);
        // Both kinds of rewind are refused while a turn runs, and the file keeps its content.
        EXPECT_EQ(engineErrorOf([&] { engine->rewind(first, true); }), EngineError::Kind::turnRunning);
        EXPECT_EQ(engineErrorOf([&] { engine->rewind(first, false); }), EngineError::Kind::turnRunning);
        EXPECT_EQ(readText(file), "two\n");
    }
    // The held turn added its prompt and reply to the eight: ten.
    EXPECT_EQ(engine->messages().size(), 10u);
    engine->rewind(first, true); // once the turn is over
    EXPECT_TRUE(engine->messages().empty());
}

// Checkpoints whose message counts cannot place the conversation: one was
// never given a count, one counts more messages than the session holds.
TEST(CodeEngineOperations, RewindWithoutAUsableCountKeepsEverything)
{
    EngineHarness harness;
    auto store = harness.store();
    auto id = store.create();
    store.append({ Message::user("hi"), Message { Role::assistant, { TextBlock { "hello" } }, std::nullopt } }, id);
    auto checkpoints = CheckpointStore::open(harness.data / "checkpoints" / id);
    // One checkpoint has no message count, the other counts 99 while the session holds two
    // messages.
    auto uncounted = checkpoints->begin("old", std::nullopt);
    auto beyond = checkpoints->begin("later", 99);
    // The checkpoint store is closed before the engine opens the same folder.
    checkpoints.reset();

    auto engine = harness.start(id);
    for (auto checkpoint : { uncounted, beyond }) {
        try {
            engine->rewind(checkpoint, true);
            ADD_FAILURE() << "rewound to " << checkpoint;
        } catch (const CheckpointRewindError& error) {
            EXPECT_EQ(error.kind(), CheckpointRewindError::Kind::conversationUnavailable);
        }
        // A refused rewind removes no checkpoint and no message.
        EXPECT_EQ(engine->checkpoints().size(), 2u);
        EXPECT_EQ(engine->messages().size(), 2u);
    }
    // A files-only rewind needs no count; rewinding to the older one also drops the later one,
    // leaving none.
    engine->rewind(uncounted, false); // the files alone still can be
    EXPECT_TRUE(engine->checkpoints().empty());
}

TEST(CodeEngineSessions, RenameAndDeleteCheckTheIdThenTheSessionThenTheTitle)
{
    EngineHarness harness;
    auto engine = harness.start();
    auto store = harness.store();
    auto other = store.create();
    store.append({ Message::user("another session") }, other);

    // Empty ids, dots and ids with a slash fail the format check for both rename and delete.
    for (std::string id : { "", ".", "..", "../x", "a/b", "x/" }) {
        for (auto operation : { 0, 1 }) {
            try {
                operation == 0 ? engine->renameSession(id, "T") : engine->deleteSession(id);
                ADD_FAILURE() << "accepted the id '" << id << "'";
            } catch (const SessionManagementError& error) {
                EXPECT_EQ(error.kind(), SessionManagementError::Kind::invalidID) << id;
            }
        }
    }
    auto unknown = "00000000-0000-4000-8000-000000000000";
    // An id that passes the format check but names no session makes the store throw, even with a
    // blank title: the session is checked before the title.
    EXPECT_THROW(engine->renameSession(unknown, "   "), SessionStore::StoreError);
    EXPECT_THROW(engine->deleteSession(unknown), SessionStore::StoreError);
    try {
        // A title made only of whitespace and line breaks is refused as empty.
        engine->renameSession(other, " \n\t \r\n ");
        ADD_FAILURE() << "an empty title was stored";
    } catch (const SessionManagementError& error) {
        EXPECT_EQ(error.kind(), SessionManagementError::Kind::emptyTitle);
    }

    // Runs of whitespace, line breaks included, become one space and the ends are trimmed.
    engine->renameSession(other, "  Primeira linha\n\n   segunda  ");
    auto listed = engine->sessions();
    // Only the other session is listed; the engine's own session, with no message written yet, is
    // not.
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].title, "Primeira linha segunda");
}

TEST(CodeEngineSessions, DeletingRemovesTheFileAndCheckpoints)
{
    EngineHarness harness;
    auto engine = harness.start();
    auto store = harness.store();
    auto withCheckpoints = store.create();
    store.append({ Message::user("kept a checkpoint") }, withCheckpoints);
    // One checkpoint gives this session a checkpoint folder; the other session has none.
    CheckpointStore::open(harness.data / "checkpoints" / withCheckpoints)->begin("turn", 0);
    auto without = store.create();
    store.append({ Message::user("never changed a file") }, without);

    // Deleting removes the session file and its checkpoint folder; a session with no folder is
    // deleted as well.
    engine->deleteSession(withCheckpoints);
    EXPECT_FALSE(fs::exists(harness.sessionFile(withCheckpoints)));
    EXPECT_FALSE(fs::exists(harness.data / "checkpoints" / withCheckpoints));
    engine->deleteSession(without);
    EXPECT_TRUE(engine->sessions().empty());
}

TEST(CodeEngineSessions, TheRunningSessionIsDeletedOnlyBetweenTurns)
{
    EngineHarness harness;
    auto engine = harness.start();
    harness.provider->add(ScriptedResponse::text("first"));
    engine->send("one");
    auto id = engine->sessionID();
    auto store = harness.store();
    auto other = store.create();
    store.append({ Message::user("other") }, other);
    {
        HeldTurn turn(harness, *engine);
        // The running session cannot be deleted mid-turn, but another session can, and renaming
        // the running one is allowed.
        EXPECT_EQ(engineErrorOf([&] { engine->deleteSession(id); }), EngineError::Kind::turnRunning);
        engine->deleteSession(other); // another session is not held
        engine->renameSession(id, "Renomeada"); // renaming appends a line: allowed
    }
    EXPECT_TRUE(fs::exists(harness.sessionFile(id)));
    engine->deleteSession(id);
    EXPECT_FALSE(fs::exists(harness.sessionFile(id)));
    // Deleting the file leaves the four messages of two turns in memory, and the next turn goes on
    // from them: six.
    EXPECT_EQ(engine->messages().size(), 4u); // the conversation stays in memory
    harness.provider->add(ScriptedResponse::text("still here"));
    engine->send("after the delete");
    EXPECT_EQ(engine->messages().size(), 6u);
}

TEST(CodeEngineOperations, ComposerListsComeFromTheSkillsAndTheProject)
{
    EngineHarness harness;
    writeText(harness.project / ".zephra/skills/review/SKILL.md",
        "---\ndescription: Reviews a change\nargument-hint: \"[path]\"\n---\nReview $ARGUMENTS\n");
    writeText(harness.project / ".zephra/skills/helper/SKILL.md",
        "---\ndescription: Model only\nuser-invocable: false\n---\nHelp\n");
    writeText(harness.home / ".zephra/skills/commit/SKILL.md", "---\ndescription: Commits\n---\nCommit\n");
    writeText(harness.project / "src/readme.md", "x");
    writeText(harness.project / "README.md", "x");
    auto engine = harness.start();
    // Skills from the home and the project are listed together, sorted by name; the one marked
    // user-invocable: false is left out, and the argument hint fills the last field.
    EXPECT_EQ(engine->slashCommands(),
        (std::vector<SlashCommandInfo> {
            { "commit", "Commits", std::nullopt }, { "review", "Reviews a change", "[path]" } }));
    // Matching ignores case and lists the top-level file first; the count caps the list.
    EXPECT_EQ(engine->suggestFiles("readme", 10), (std::vector<std::string> { "README.md", "src/readme.md" }));
    EXPECT_EQ(engine->suggestFiles("readme", 1), (std::vector<std::string> { "README.md" }));
}

TEST(CodeEngineOperations, ToolGroupsFilterTheToolsOfTheNextRequest)
{
    EngineHarness harness;
    auto engine = harness.start();
    auto groups = engine->toolGroups();
    ASSERT_FALSE(groups.empty());
    // The first group is "files", and every group starts enabled.
    EXPECT_EQ(groups[0].id, "files");
    for (const auto& group : groups)
        EXPECT_TRUE(group.enabled) << group.id;

    // An unknown group id is accepted and turns nothing off.
    engine->setToolGroup("mcp:later", false); // unknown: stored, disables nothing
    engine->setToolGroup("terminal", false);
    for (const auto& group : engine->toolGroups())
        EXPECT_EQ(group.enabled, group.id != "terminal") << group.id;

    harness.provider->add(ScriptedResponse::text("a"));
    engine->send("one");
    auto offered = toolNamesOf(harness.provider->requests().back());
    // Turning off "terminal" drops Bash and BashOutput from the next request but keeps Read;
    // turning it back on restores Bash.
    EXPECT_FALSE(contains(offered, "Bash"));
    EXPECT_FALSE(contains(offered, "BashOutput"));
    EXPECT_TRUE(contains(offered, "Read"));

    engine->setToolGroup("terminal", true);
    harness.provider->add(ScriptedResponse::text("b"));
    engine->send("two");
    EXPECT_TRUE(contains(toolNamesOf(harness.provider->requests().back()), "Bash"));
}

TEST(CodeEngineOperations, ScheduledPromptsOnlyWithAScheduler)
{
    EngineHarness harness;
    auto without = harness.start();
    // With no scheduler the lists are empty, deleting an unknown task does nothing, and no
    // worktree is reported.
    EXPECT_TRUE(without->scheduledTasks().empty());
    EXPECT_TRUE(without->takeDueScheduledPrompts().empty());
    without->deleteScheduledTask("cron_1"); // nothing to do, nothing thrown
    EXPECT_EQ(without->worktree(), std::nullopt);

    auto engine = harness.start(std::nullopt, [](EngineConfiguration& configuration) {
        configuration.schedulerEnabled = true;
    });
    // Two CronCreate calls, one per model reply, in one turn.
    harness.provider->add(ScriptedResponse::toolCalls({ testing::call("c1", "CronCreate",
        JSONValue::object({ { "cron", "0 9 * * 1" }, { "prompt", "weekly check" }, { "recurring", true } })) }));
    harness.provider->add(ScriptedResponse::toolCalls({ testing::call("c2", "CronCreate",
        JSONValue::object({ { "cron", "30 8 * * *" }, { "prompt", "daily check" }, { "recurring", true } })) }));
    harness.provider->add(ScriptedResponse::text("scheduled"));
    engine->send("schedule two checks");
    auto tasks = engine->scheduledTasks();
    ASSERT_EQ(tasks.size(), 2u);
    // Tasks come back ordered by next fire time, earliest first.
    EXPECT_LE(tasks[0].nextFire, tasks[1].nextFire);
    EXPECT_TRUE(engine->takeDueScheduledPrompts().empty()); // none due yet
    // Deleting the earlier task leaves only the later one.
    engine->deleteScheduledTask(tasks[0].id);
    ASSERT_EQ(engine->scheduledTasks().size(), 1u);
    EXPECT_EQ(engine->scheduledTasks()[0].id, tasks[1].id);
}

TEST(CodeEngineOperations, BackgroundJobsCanBeListedAndStopped)
{
    EngineHarness harness;
    auto engine = harness.start();
    harness.provider->add(ScriptedResponse::toolCalls({ testing::call("b1", "Bash",
        JSONValue::object({ { "command", "sleep 600" }, { "run_in_background", true } })) }));
    harness.provider->add(ScriptedResponse::text("started"));
    engine->send("start a long job");
    auto jobs = engine->backgroundJobs();
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].status, BackgroundJobs::Status::running());
    // Stopping marks the job killed; an unknown job id is ignored without throwing.
    engine->stopBackgroundJob(jobs[0].id);
    EXPECT_EQ(engine->backgroundJobs()[0].status, BackgroundJobs::Status::killed());
    engine->stopBackgroundJob("no-such-job");
}

// The app follows a server's media jobs through its "…__jobs_wait" tool.
class CodeEngineJobs : public ::testing::Test {
protected:
    // Writes the project's .mcp.json with one server, run from the scripted server script with
    // "--jobs".
    void declareServer(const std::string& name)
    {
        auto servers = JSONValue::object({ { name,
            JSONValue::object({ { "command", "/usr/bin/python3" },
                { "args", JSONValue::array({ testing::scriptedServer(), "--jobs" }) } }) } });
        writeText(harness.project / ".mcp.json",
            JSONValue::object({ { "mcpServers", servers } }).serialized());
    }
    // approveServer decides whether the declared server is started; the approver records each tool
    // it is asked about, under the mutex, and answers allowCall.
    std::shared_ptr<CodeEngine> start(bool approveServer, PermissionMode mode, bool allowCall)
    {
        auto engine = harness.start(std::nullopt, [&](EngineConfiguration& configuration) {
            configuration.permissionMode = mode;
            configuration.approveMCPServer = [approveServer](const std::string&, const MCPServerConfig&,
                                                 std::stop_token) { return approveServer; };
            configuration.approver = [this, allowCall](const ToolCall& call, const PermissionDecision&, std::stop_token) {
                std::lock_guard lock(mutex);
                asked.push_back(call.tool);
                return allowCall;
            };
        });
        // Kept so TearDown can shut every engine down, tests that start several included.
        engines.push_back(engine);
        return engine;
    }
    void TearDown() override
    {
        for (auto& engine : engines)
            engine->shutdown();
    }

    EngineHarness harness;
    std::mutex mutex;
    std::vector<std::string> asked;
    std::vector<std::shared_ptr<CodeEngine>> engines;
    JSONValue input = JSONValue::object({ { "job", "j1" } });
};

TEST_F(CodeEngineJobs, OnlyAnApprovedServersJobsToolRunsAndOnlyWhenPermitted)
{
    declareServer("media");
    auto engine = start(true, PermissionMode::bypassPermissions, false);
    // Bypass mode with an approved server: the jobs tool is listed, and diagnostics are printed if
    // it is not.
    ASSERT_TRUE(contains(engine->toolNames(), "mcp__media__jobs_wait")) << ::testing::PrintToString(engine->diagnostics());

    auto output = engine->checkJobs("mcp__media__jobs_wait", input);
    ASSERT_TRUE(output);
    EXPECT_FALSE(output->isError);
    // The scripted server answers with "jobs" and the input it was given.
    EXPECT_EQ(output->text, "jobs {\"job\":\"j1\"}");

    // Other names are not served, whether or not such a tool exists.
    EXPECT_EQ(engine->checkJobs("mcp__media__echo", input), std::nullopt);
    EXPECT_EQ(engine->checkJobs("mcp__other__jobs_wait", input), std::nullopt);
    EXPECT_EQ(engine->checkJobs("jobs_wait", input), std::nullopt);

    // Switched off by the user: not called.
    engine->setToolGroup("mcp:media", false);
    // With the server's group off, checkJobs returns nothing and the approver was never asked.
    EXPECT_EQ(engine->checkJobs("mcp__media__jobs_wait", input), std::nullopt);
    EXPECT_TRUE(asked.empty());
}

TEST_F(CodeEngineJobs, AnAskGoesToTheApproverAndADenialStands)
{
    declareServer("media");
    auto refused = start(true, PermissionMode::defaultMode, false);
    // In the default mode the call asks the approver; a denial returns nothing.
    EXPECT_EQ(refused->checkJobs("mcp__media__jobs_wait", input), std::nullopt);
    EXPECT_EQ(asked, std::vector<std::string> { "mcp__media__jobs_wait" });

    auto allowed = start(true, PermissionMode::defaultMode, true);
    auto output = allowed->checkJobs("mcp__media__jobs_wait", input);
    ASSERT_TRUE(output);
    EXPECT_EQ(output->text, "jobs {\"job\":\"j1\"}");

    // A session rule lets it run without asking; dontAsk refuses it outright.
    asked.clear();
    // After a session rule the call runs without asking.
    EXPECT_TRUE(refused->allowForSession("mcp__media__jobs_wait"));
    EXPECT_TRUE(refused->checkJobs("mcp__media__jobs_wait", input));
    auto strict = start(true, PermissionMode::dontAsk, true);
    // dontAsk refuses without asking, even though this approver would allow.
    EXPECT_EQ(strict->checkJobs("mcp__media__jobs_wait", input), std::nullopt);
    EXPECT_TRUE(asked.empty());
}

TEST_F(CodeEngineJobs, ARefusedServerIsNeverCalled)
{
    declareServer("media");
    auto engine = start(false, PermissionMode::bypassPermissions, true);
    // A refused server offers no tools, so even bypass mode cannot call its jobs tool.
    EXPECT_FALSE(contains(engine->toolNames(), "mcp__media__jobs_wait"));
    EXPECT_EQ(engine->checkJobs("mcp__media__jobs_wait", input), std::nullopt);
}

} // namespace
} // namespace zephra
