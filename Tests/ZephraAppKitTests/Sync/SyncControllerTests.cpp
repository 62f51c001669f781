// The sync controller end to end: real session view models on the real
// engine against the Anthropic stand-in, the stand-in sync service, and the
// Python phone reading the mirror and sending commands.
#include "SyncTestSupport.h"

#include "../Session/ViewModelTestSupport.h"
#include "Peers/AnthropicStandIn.h"
#include "Peers/StandInServer.h"
#include "ZephraAppKit/Session/ApprovalBroker.h"
#include "ZephraAppKit/Session/SessionHost.h"
#include "ZephraAppKit/Session/SessionHostFactory.h"
#include "ZephraAppKit/Sync/MirroredViewModel.h"
#include "ZephraAppKit/Sync/SyncController.h"
#include "ZephraCodeKit/Settings/InMemorySecretStore.h"
#include "ZephraModelKit/Support/HTTPClient.h"
#include "ZephraSync/SyncAccount.h"
#include "ZephraSync/SyncVault.h"
#include "ZephraSyncTests/DelegatingSyncAPI.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>

namespace zephra {
namespace {

namespace stand_in = testing::anthropic;
// Each look at the phone starts the Python phone; on a loaded machine one
// exchange can take seconds, so the waits here allow minutes, not the
// terminal tests' half minute.
bool waitUntil(const std::function<bool()>& condition)
{
    // Used by every wait in this file: a false result fails the ASSERT_TRUE that wraps the call,
    // and the condition is allowed up to 180 seconds.
    return testing::waitUntil(condition, std::chrono::seconds(180));
}
using namespace synctest;

// Builds one streamed reply whose single text block arrives in the given pieces, so { "Fei", "to."
// } becomes the assistant text "Feito." that the phone later reads back.
testing::ScriptedReply textReply(std::vector<std::string> pieces)
{
    stand_in::Reply reply;
    reply.blocks = { stand_in::Block::text(std::move(pieces)) };
    return stand_in::streamed(reply);
}

// One streamed reply holding a single tool-use block, with stop reason tool_use. After the tool
// runs, the next enqueued reply answers the result.
testing::ScriptedReply toolReply(const std::string& id, const std::string& name, const JSONValue& input)
{
    stand_in::Reply reply;
    reply.blocks = { stand_in::Block::toolUse(id, name, input) };
    reply.stopReason = "tool_use";
    return stand_in::streamed(reply);
}

// Reads the whole file. A file that cannot be opened gives an empty string, because the failed
// stream yields no characters.
std::string readText(const std::filesystem::path& path)
{
    std::ifstream stream(path);
    return std::string(std::istreambuf_iterator<char>(stream), {});
}

// One live session. The same approval broker is handed to both the host and the view model, so an
// approval raised by a tool shows as pendingApproval and can be answered through the controller.
struct Session {
    std::shared_ptr<ApprovalBroker> broker = ApprovalBroker::make();
    std::shared_ptr<SessionHost> host;
    std::unique_ptr<SessionViewModel> model;

    Session(testing::ScratchFolder& scratch, testing::StandInServer& server)
    {
        // Each call to credentialStore makes a fresh in-memory store. The sandbox is off with
        // network allowed, and MCP does not start in the background.
        CodeEngineHostFactory factory(CodeEngineHostFactory::Environment {
            .home = scratch / "home",
            .session = std::make_shared<HTTPClient>(),
            .credentialStore = [] { return std::make_shared<InMemorySecretStore>(); },
            .adjust = [](EngineConfiguration& configuration) {
                configuration.sandbox = SandboxConfig { .enabled = false, .allowNetwork = true, .allowWrite = {}, .denyRead = {}, .denyWrite = {} };
                configuration.mcpInBackground = false;
            },
        });
        // The project is trusted up front, and the provider's base URL is the local server. Every
        // model request is therefore answered from the replies each test enqueued, in order.
        host = factory.start(SessionHostFactory::Request {
            .project = scratch / "project",
            .trustProject = true,
            .resume = {},
            .approvals = broker,
            .settings = ProviderSettings { CLIProvider::anthropic, "claude-sonnet-4-5", server.baseURL() },
            .apiKey = "sk-test",
        });
        // The third argument is passed as null. quickOptions comes from the shared view-model test
        // support.
        model = std::make_unique<SessionViewModel>(host->driver(), broker, nullptr, testing::quickOptions());
    }
    // Order matters: the view model, built on host->driver(), is released first, and only then is
    // the host shut down.
    ~Session()
    {
        model.reset();
        host->shutdown();
    }
};

// A clock the test moves by hand.
struct ManualClock {
    // A shared atomic lets the copy of the clock handed to the controller and the test see the
    // same value. It starts at real time and moves only when a test stores into it, as the stall
    // test does with +301 seconds.
    std::shared_ptr<std::atomic<double>> seconds = std::make_shared<std::atomic<double>>(Date::now().unixSeconds());
    Clock clock() const
    {
        // Captures the shared pointer, not this, so the closure stays valid however long the
        // controller keeps it.
        return [seconds = seconds] { return Date::fromUnixSeconds(seconds->load()); };
    }
};

// Before each test, the sync service runs and the Mac account is already paired with the Python
// phone. The controller is constructed in SetUp but only configured and loaded by start().
struct SyncControllerTest : ::testing::Test {
    testing::ScratchFolder scratch;
    testing::StandInServer server;
    SyncServiceProcess service;
    // The Mac reaches the service through a delegating wrapper, so tests can install a gate that
    // counts or fails named operations. The phone talks to the service directly.
    std::shared_ptr<DelegatingSyncAPI> macAPI = std::make_shared<DelegatingSyncAPI>(service.api());
    std::shared_ptr<SyncAccount> mac = std::make_shared<SyncAccount>(macAPI, std::make_shared<MemorySyncVault>(), "acct-1",
        RosterDevice::Platform::mac, SyncAccount::preferredIdentity, 0.01, 10);
    PythonPhone phone { service, scratch / "phone.json" };
    std::string phoneID;
    ManualClock clock;
    std::unique_ptr<SyncController> controller;
    // Pre-incremented by command(), so the first command is numbered 1001.
    std::uint64_t counter = 1000;

    // Pairing follows a fixed order. The Mac becomes the first device and opens an invite, the
    // phone joins with its code, the Mac approves the answer, and then the phone finishes. The
    // device id from the join reply is kept for revocation.
    void SetUp() override
    {
        std::filesystem::create_directories(scratch / "home");
        std::filesystem::create_directories(scratch / "project");
        mac->setUpAsFirstDevice("Mac");
        const auto invite = mac->startPairing();
        const auto joined = phone.run({ "join", "--code", invite.code(), "--name", "iPhone" });
        mac->approve(mac->waitForAnswer(invite), invite);
        phone.run({ "finish" });
        phoneID = *joined["deviceId"]->stringValue();
        controller = std::make_unique<SyncController>("Mac de teste", 0.05, clock.clock());
        controller->commandWait = 1;
    }

    // Releases the controller while the service, account and phone it was given are still alive.
    // Sessions are locals of each test and are already gone by then.
    void TearDown() override { controller.reset(); }

    // configure must precede load. The helper then blocks until the controller reports the On
    // phase, and a controller that never gets there fails the test.
    void start()
    {
        controller->configure(mac, macAPI, std::make_shared<MemorySyncCursorStore>());
        controller->load();
        ASSERT_TRUE(waitUntil([&] { return controller->phase().is(SyncController::Phase::On {}); }));
    }

    // Mirrors the session's view model under the given id. The title 'Título' and the project
    // 'project' are what the attention notice later shows as 'Título · project'.
    void attach(Session& session, const std::string& id)
    {
        controller->attach(std::make_shared<MirroredViewModel>(session.model.get()), id, [] { return std::string("Título"); },
            "project", [] { return std::string("claude-sonnet-4-5"); });
    }

    // Each call takes the next counter value and the real current time. Sending the same returned
    // command twice keeps its counter, which is how the replay checks work.
    SyncCommand command(CommandAction::Case action)
    {
        return SyncCommand::make(++counter, Date::now(), { std::move(action) });
    }

    // Counts user rows in the Mac's own transcript with exactly this text, to prove a prompt from
    // the phone ran once or not at all.
    std::size_t userRows(const SessionViewModel& model, const std::string& text)
    {
        return std::count_if(model.items().begin(), model.items().end(), [&](const TranscriptItem& item) {
            const auto* user = std::get_if<TranscriptItem::User>(&item.value);
            return user && user->text == text;
        });
    }
};

TEST_F(SyncControllerTest, TheTurnAndItsApprovalReachThePhoneWhichAnswersIt)
{
    const auto file = scratch / "project" / "a.txt";
    // Three replies are queued before the session starts: the Write call, then 'Feito.' after its
    // result, then 'De novo.' for the prompt sent later from the phone.
    server.enqueue(stand_in::messagesPath,
        toolReply("w1", "Write", JSONValue::object({ { "file_path", file.string() }, { "content", "um\n" } })));
    server.enqueue(stand_in::messagesPath, textReply({ "Fei", "to." }));
    server.enqueue(stand_in::messagesPath, textReply({ "De novo." }));
    Session session(scratch, server);
    start();
    // Taken before attach, so waiting for two more completed passes proves the controller went
    // over the attached session before the prompt.
    const auto passes = controller->completedPasses();
    attach(session, "S1");
    // The session has been seen once idle, so its approval is news.
    ASSERT_TRUE(waitUntil([&] { return controller->completedPasses() >= passes + 2; }));
    // The Write call needs approval, so the turn stops and waits, and the wait below sees
    // pendingApproval.
    session.model->submit("Escreva");
    ASSERT_TRUE(waitUntil([&] { return session.model->pendingApproval().has_value(); }));

    PythonPhone::Mirror seen;
    // Reads the phone again until an event carrying the approval has arrived.
    ASSERT_TRUE(waitUntil([&] {
        seen = phone.read("S1");
        return seen.state && seen.state->approval;
    }));
    EXPECT_EQ(seen.state->approval->tool, "Write");
    EXPECT_EQ(seen.state->approval->summary, file.string());
    ASSERT_FALSE(seen.order.empty());
    // Mirror order keeps each item's first appearance, so the prompt comes first.
    EXPECT_EQ(seen.items[seen.order.front()].text, "Escreva");

    // The attention notice reached the phone, sealed to 545 bytes.
    JSONValue notices;
    ASSERT_TRUE(waitUntil([&] {
        notices = phone.run({ "notices" });
        return notices["notices"] && !notices["notices"]->asArray()->empty();
    }));
    const JSONValue& notice = (*notices["notices"]->asArray())[0];
    EXPECT_EQ(notice["size"]->intValue(), 545);
    EXPECT_EQ(notice["kind"]->stringValue(), "attention");
    EXPECT_EQ(notice["title"]->stringValue(), "Título · project");
    EXPECT_EQ(notice["body"]->stringValue(), "Aprovar Write: " + file.string());

    // "Always" from the phone: approved for this session, never as a lasting rule.
    const std::string rule = *session.model->pendingApproval()->sessionRule;
    const auto approve = command(CommandAction::Approve { seen.state->approval->requestID, true });
    // Command number 11 on the phone's side. The replay that follows uses 12 with the same
    // command.
    ASSERT_TRUE(phone.send("S1", 11, approve));
    ASSERT_TRUE(waitUntil([&] { return !session.model->isRunning() && !session.model->pendingApproval(); }));
    EXPECT_EQ(readText(file), "um\n");
    EXPECT_EQ(readText(scratch / "home/.zephra/permissions.json").find(rule), std::string::npos);
    // The same command once more (a new number, the same counter) changes nothing.
    ASSERT_TRUE(phone.send("S1", 12, approve));

    // The turn is over once the last item is 'Feito.' and the state no longer reports running.
    ASSERT_TRUE(waitUntil([&] {
        seen = phone.read("S1");
        return !seen.order.empty() && seen.items[seen.order.back()].text == "Feito." && seen.state && !seen.state->running;
    }));
    EXPECT_FALSE(seen.state->approval);
    // The turn was seen running while it waited: its end is a notice too.
    ASSERT_TRUE(waitUntil([&] {
        notices = phone.run({ "notices" });
        const auto* list = notices["notices"]->asArray();
        return std::any_of(list->begin(), list->end(), [](const JSONValue& n) {
            return n["kind"]->stringValue() == "finished" && n["body"]->stringValue() == "Feito.";
        });
    }));

    // A prompt from the phone runs once, even when the phone's command is replayed.
    const auto send = command(CommandAction::Send { "Mais uma" });
    ASSERT_TRUE(phone.send("S1", 13, send));
    ASSERT_TRUE(phone.send("S1", 14, send));
    ASSERT_TRUE(waitUntil([&] {
        // The condition ends only when the Mac has no pending commands left, exactly one 'Mais
        // uma' row exists, and the turn is done. Both copies were therefore handled, and 'De
        // novo.' answered the one that ran.
        return service.api()->pendingCommands(*mac->deviceID(), 0, {}).empty() && userRows(*session.model, "Mais uma") == 1
            && !session.model->isRunning();
    }));
    EXPECT_EQ(userRows(*session.model, "Mais uma"), 1u);
}

TEST_F(SyncControllerTest, ACommandFromARemovedPhoneIsNeverApplied)
{
    Session session(scratch, server);
    start();
    attach(session, "S1");
    // Any event on the phone shows the sync was flowing before the revocation.
    ASSERT_TRUE(waitUntil([&] { return phone.read("S1").events > 0; }));
    // The controller stops listening while the phone is removed.
    std::atomic<int> polls = 0;
    // Counts each time the controller asks the service for pending commands.
    macAPI->setGate([&](const char* operation) {
        if (std::string_view(operation) == "pendingCommands")
            ++polls;
    });
    // Reconfiguring without load opens a gap. During it the phone writes its command and is then
    // revoked, so the command is already waiting when listening starts again.
    controller->configure(mac, macAPI, std::make_shared<MemorySyncCursorStore>());
    ASSERT_TRUE(phone.send("S1", 21, command(CommandAction::Send { "Não devia" })));
    mac->revoke(phoneID);
    controller->load();
    ASSERT_TRUE(waitUntil([&] { return controller->phase().is(SyncController::Phase::On {}); }));
    attach(session, "S1");
    const int before = polls;
    // Two more polls after re-attaching give the controller two chances at the waiting command,
    // and the row count shows it never ran.
    ASSERT_TRUE(waitUntil([&] { return polls >= before + 2; }));
    EXPECT_EQ(userRows(*session.model, "Não devia"), 0u);
    // After revocation, only the Mac is left on the roster.
    EXPECT_EQ(controller->devices().size(), 1u);
}

TEST_F(SyncControllerTest, ANewSessionStartsOnlyInAnOfferedProject)
{
    std::vector<std::pair<std::string, std::string>> started;
    // Only '/srv/proj' is offered. The first NewSession names another path, and the Send has no
    // session behind the control channel, so only the third command may reach onNewSession.
    controller->projects = [] { return std::vector<SyncProject> { { "proj", "/srv/proj" } }; };
    controller->models = [] { return std::vector<SyncModelChoice> { { "m1", "Modelo" } }; };
    controller->onNewSession = [&](const std::string& path, const std::string& prompt) { started.emplace_back(path, prompt); };
    start();
    const std::string channel = "ctl-" + *mac->deviceID();
    // The control channel is named 'ctl-' plus the Mac's device id, and it must exist on the
    // service before the phone can write to it.
    ASSERT_TRUE(waitUntil([&] { return service.api()->session(*mac->deviceID(), channel, {}).has_value(); }));
    ASSERT_TRUE(phone.send(channel, 31, command(CommandAction::NewSession { "/srv/other", "não" })));
    ASSERT_TRUE(phone.send(channel, 32, command(CommandAction::Send { "nem isto" })));
    ASSERT_TRUE(phone.send(channel, 33, command(CommandAction::NewSession { "/srv/proj", "olá" })));
    ASSERT_TRUE(waitUntil([&] { return !started.empty(); }));
    // Waiting for the queue to empty ensures all three commands were handled before the list is
    // compared.
    ASSERT_TRUE(waitUntil([&] { return service.api()->pendingCommands(*mac->deviceID(), 0, {}).empty(); }));
    EXPECT_EQ(started, (std::vector<std::pair<std::string, std::string>> { { "/srv/proj", "olá" } }));
}

TEST_F(SyncControllerTest, AServiceFailingForMoreThanFiveMinutesReportsOneStallAndSyncRecovers)
{
    Session session(scratch, server);
    std::vector<SyncStall> stalls;
    controller->onStall = [&](const SyncStall& stall) { stalls.push_back(stall); };
    start();
    std::atomic<int> failures = 0;
    std::atomic<bool> failing = true;
    // While failing is set, each putSession and addEvents call throws a server error 500 and is
    // counted. Every other operation passes through.
    macAPI->setGate([&](const char* operation) {
        const std::string_view name = operation;
        if (failing && (name == "putSession" || name == "addEvents")) {
            ++failures;
            throw SyncAPIError::server(500, "internal", "falhou");
        }
    });
    attach(session, "S1");
    // The message is set once the watch has counted the failure.
    ASSERT_TRUE(waitUntil([&] { return controller->errorMessage() == "falhou"; }));
    // Moves the manual clock 301 seconds ahead, just past five minutes, without any real waiting.
    clock.seconds->store(clock.seconds->load() + 301);
    ASSERT_TRUE(waitUntil([&] { return !stalls.empty(); }));
    const int seen = failures;
    // Three more failures after the stall show the uploads keep retrying, yet the stall is not
    // reported again.
    ASSERT_TRUE(waitUntil([&] { return failures >= seen + 3; }));
    EXPECT_EQ(stalls.size(), 1u);
    EXPECT_EQ(stalls[0].direction, SyncStall::Direction::sending);
    // The stall keeps the error as 'HTTP 500 internal', while errorMessage shows only the message
    // text 'falhou'.
    EXPECT_EQ(stalls[0].lastError, "HTTP 500 internal");
    EXPECT_EQ(controller->errorMessage(), "falhou");

    failing = false;
    // Once the gate lets calls through, events reach the phone, and recovery adds no second stall.
    ASSERT_TRUE(waitUntil([&] { return phone.read("S1").events > 0; }));
    EXPECT_EQ(stalls.size(), 1u);
}

} // namespace
} // namespace zephra
