// A session driven end to end through its view model: the real engine, the
// real Anthropic provider and the stand-in model server on loopback.
#include "ViewModelTestSupport.h"

#include "Peers/AnthropicStandIn.h"
#include "Peers/StandInServer.h"
#include "ZephraAppKit/Session/ApprovalBroker.h"
#include "ZephraAppKit/Session/CheckpointsModel.h"
#include "ZephraAppKit/Session/SessionHost.h"
#include "ZephraAppKit/Session/SessionHostFactory.h"
#include "ZephraAppKit/Session/TranscriptRows.h"
#include "ZephraCodeKit/Settings/InMemorySecretStore.h"
#include "ZephraModelKit/Support/HTTPClient.h"

#include <gtest/gtest.h>

#include <fstream>

namespace zephra {
namespace {

namespace stand_in = testing::anthropic;
using testing::waitUntil;

// A streamed reply holding one text block, whose pieces are sent as separate streamed pieces.
testing::ScriptedReply textReply(std::vector<std::string> pieces)
{
    stand_in::Reply reply;
    reply.blocks = { stand_in::Block::text(std::move(pieces)) };
    return stand_in::streamed(reply);
}

// A streamed reply with one tool-use block and a "tool_use" stop reason, so the engine runs the
// tool and then asks the server again; each use needs a following reply queued.
testing::ScriptedReply toolReply(const std::string& id, const std::string& name, const JSONValue& input)
{
    stand_in::Reply reply;
    reply.blocks = { stand_in::Block::toolUse(id, name, input) };
    reply.stopReason = "tool_use";
    return stand_in::streamed(reply);
}

// Reads the whole file as text; a missing file yields an empty string, because the stream simply
// fails to read.
std::string readText(const std::filesystem::path& path)
{
    std::ifstream stream(path);
    return std::string(std::istreambuf_iterator<char>(stream), {});
}

// One started session and its view model.
struct Session {
    // References to the fixture's scratch folder and server, which must outlive the Session.
    testing::ScratchFolder& scratch;
    testing::StandInServer& server;
    std::shared_ptr<ApprovalBroker> broker = ApprovalBroker::make();
    std::shared_ptr<SessionHost> host;
    std::unique_ptr<SessionViewModel> model;
    // Every announcement the view model makes, in order, for the tests to check.
    std::vector<std::string> announced;

    Session(testing::ScratchFolder& scratch, testing::StandInServer& server, std::optional<std::string> resume = {})
        : scratch(scratch)
        , server(server)
    {
        // Factory over the scratch home with an in-memory secret store; adjust turns the sandbox
        // off, allows network access and loads MCP servers in the foreground.
        CodeEngineHostFactory factory(CodeEngineHostFactory::Environment {
            .home = scratch / "home",
            .session = std::make_shared<HTTPClient>(),
            .credentialStore = [] { return std::make_shared<InMemorySecretStore>(); },
            .adjust = [](EngineConfiguration& configuration) {
                configuration.sandbox = SandboxConfig { .enabled = false, .allowNetwork = true, .allowWrite = {}, .denyRead = {}, .denyWrite = {} };
                configuration.mcpInBackground = false;
            },
        });
        // Starts a session on the scratch project, or reopens one when a resume id is given, with
        // the Anthropic settings aimed at the scripted server.
        host = factory.start(SessionHostFactory::Request {
            .project = scratch / "project",
            .trustProject = true,
            .resume = std::move(resume),
            .approvals = broker,
            .settings = ProviderSettings { CLIProvider::anthropic, "claude-sonnet-4-5", server.baseURL() },
            .apiKey = "sk-test",
        });
        // The view model shares the broker with the host, so approvals raised by the engine reach
        // it.
        model = std::make_unique<SessionViewModel>(host->driver(), broker, nullptr, testing::quickOptions());
        model->onAnnouncement = [this](const std::string& text) { announced.push_back(text); };
    }
    ~Session()
    {
        model.reset();
        host->shutdown();
    }
    bool idle()
    {
        // Both helpers return false when waitUntil times out, so tests can ASSERT on them.
        return waitUntil([&] { return !model->isRunning(); });
    }
    bool approvalShown()
    {
        return waitUntil([&] { return model->pendingApproval().has_value(); });
    }
};

struct SessionViewModelEngine : ::testing::Test {
    testing::ScratchFolder scratch;
    testing::StandInServer server;

    // Each test gets fresh home and project folders inside its own scratch folder before any
    // Session starts.
    void SetUp() override
    {
        std::filesystem::create_directories(scratch / "home");
        std::filesystem::create_directories(scratch / "project");
    }
};

TEST_F(SessionViewModelEngine, APromptStreamsThinkingAndTextIntoRows)
{
    stand_in::Reply reply;
    // The thinking arrives in two pieces and the text in three; the rows show them joined as
    // "Pensando." and "Olá, mundo.".
    reply.blocks = { stand_in::Block::thinking({ "Pen", "sando." }), stand_in::Block::text({ "Olá", ", ", "mundo." }) };
    server.enqueue(stand_in::messagesPath, stand_in::streamed(reply));
    Session session(scratch, server);
    auto& model = *session.model;
    // The surrounding spaces are trimmed, both in the row and in the request the server records.
    model.submit("  Oi  ");
    ASSERT_TRUE(session.idle());

    EXPECT_EQ(testing::shown(model.items()),
        (std::vector<std::string> { "user Oi", "thinking Pensando.", "assistant Olá, mundo." }));
    EXPECT_TRUE(model.items()[1].thinking()->endedAt.has_value());
    EXPECT_FALSE(std::get<TranscriptItem::Assistant>(model.items()[2].value).isStreaming);
    EXPECT_EQ(model.usage().inputTokens, 25);
    EXPECT_EQ(model.usage().outputTokens, 15);
    EXPECT_TRUE(model.context().has_value());
    EXPECT_EQ(model.workspaceChanges(), 1);
    EXPECT_EQ(session.announced, std::vector<std::string> { "Resposta pronta" });
    EXPECT_EQ(model.rows()->rowCount(), 3);
    // The last message of the first request carries the trimmed prompt as its first content block.
    EXPECT_EQ(server.requests().front().json().find("messages")->asArray()->back().find("content")->asArray()->front().find("text")->stringValue(), "Oi");
}

TEST_F(SessionViewModelEngine, ApprovalScopes)
{
    struct Case {
        const char* name;
        bool allow;
        ApprovalScope scope;
        bool written;
    };
    // Three allow scopes and one deny. Only an allow creates the file, and only an allow with the
    // always scope writes the rule into permissions.json.
    const Case cases[] = {
        { "once", true, ApprovalScope::once, true },
        { "session", true, ApprovalScope::session, true },
        { "always", true, ApprovalScope::always, true },
        { "deny", false, ApprovalScope::always, false },
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        // Each case has its own file, so one case's write cannot satisfy another case's check.
        auto file = scratch / "project" / (std::string(test.name) + ".txt");
        // The first reply asks to Write the file; the second answers once the tool result is back.
        server.enqueue(stand_in::messagesPath,
            toolReply("w1", "Write", JSONValue::object({ { "file_path", file.string() }, { "content", "um\n" } })));
        server.enqueue(stand_in::messagesPath, textReply({ "Feito." }));
        Session session(scratch, server);
        auto& model = *session.model;
        model.submit("Escreva");
        ASSERT_TRUE(session.approvalShown());
        EXPECT_EQ(model.pendingApproval()->tool, "Write");
        EXPECT_EQ(model.pendingApproval()->detail, file.string());
        // The card's session rule is kept so the saved permissions can be searched for it
        // afterwards.
        ASSERT_TRUE(model.pendingApproval()->sessionRule.has_value());
        auto rule = *model.pendingApproval()->sessionRule;
        // The first announcement is the approval card's own text.
        EXPECT_EQ(session.announced.front(), model.pendingApproval()->announcement());
        model.resolveApproval(test.allow, test.scope);
        ASSERT_TRUE(session.idle());
        EXPECT_FALSE(model.pendingApproval().has_value());
        EXPECT_EQ(std::filesystem::exists(file), test.written);

        const auto* call = model.items()[1].toolCall();
        ASSERT_NE(call, nullptr);
        // A denied write shows as failed, yet the call still carries the planned change and its
        // path.
        EXPECT_EQ(call->status, test.written ? ToolCallItem::Status::succeeded : ToolCallItem::Status::failed);
        ASSERT_TRUE(call->change.has_value());
        EXPECT_EQ(call->change->path(), file.string());

        // Read in every case; when no always rule was saved, a missing file reads as empty and the
        // search finds nothing.
        auto settings = readText(scratch / "home/.zephra/permissions.json");
        EXPECT_EQ(settings.find(rule) != std::string::npos, test.scope == ApprovalScope::always && test.allow);

        if (test.scope == ApprovalScope::session && test.allow) {
            // The rule holds for the rest of the session: no second card.
            server.enqueue(stand_in::messagesPath,
                toolReply("w2", "Write", JSONValue::object({ { "file_path", file.string() }, { "content", "dois\n" } })));
            server.enqueue(stand_in::messagesPath, textReply({ "De novo." }));
            model.submit("Mais um");
            // Had a second card appeared, the turn would stay running and idle would time out.
            ASSERT_TRUE(session.idle());
            EXPECT_EQ(readText(file), "dois\n");
        }
    }
}

TEST_F(SessionViewModelEngine, AQuestionAndAFormAreAnswered)
{
    // An AskUserQuestion call with a single question that allows one choice from two options.
    auto question = JSONValue::object({ { "questions",
        JSONValue::array({ JSONValue::object({ { "question", "Qual linguagem?" }, { "header", "Linguagem" },
            { "options",
                JSONValue::array({ JSONValue::object({ { "label", "Rust" }, { "description", "r" } }),
                    JSONValue::object({ { "label", "Go" }, { "description", "g" } }) }) },
            { "multiSelect", false } }) }) } });
    // A second tool, perguntar_usuario, with a "perguntas" list, which the view model shows as a
    // form question labelled "Nome do app".
    auto form = JSONValue::object({ { "perguntas", JSONValue::array({ JSONValue::object({ { "label", "Nome do app" } }) }) } });
    server.enqueue(stand_in::messagesPath, toolReply("q1", "AskUserQuestion", question));
    server.enqueue(stand_in::messagesPath, toolReply("f1", "perguntar_usuario", form));
    server.enqueue(stand_in::messagesPath, textReply({ "Entendi." }));
    Session session(scratch, server);
    auto& model = *session.model;
    model.submit("Pergunte");

    ASSERT_TRUE(waitUntil([&] { return model.pendingQuestion().has_value(); }));
    EXPECT_EQ(model.pendingQuestion()->questions.front().question, "Qual linguagem?");
    EXPECT_EQ(session.announced.back(), "Pergunta do agente: Qual linguagem?");
    // Answers are keyed by question index; index 0 gets "Rust".
    model.answerQuestion(UserAnswers { { 0, "Rust" } });
    // Waits for the second question in particular, not just any pending one, since the first may
    // still be showing.
    ASSERT_TRUE(waitUntil([&] {
        return model.pendingQuestion().has_value() && model.pendingQuestion()->questions.front().question == "Nome do app";
    }));
    EXPECT_TRUE(model.pendingQuestion()->questions.front().form);
    model.answerQuestion(UserAnswers { { 0, "Zephra" } });
    ASSERT_TRUE(session.idle());
    EXPECT_FALSE(model.pendingQuestion().has_value());

    // Items 1 and 2 are the two tool calls, and each output contains the answer that was given.
    EXPECT_NE(model.items()[1].toolCall()->output.value_or("").find("Rust"), std::string::npos);
    EXPECT_NE(model.items()[2].toolCall()->output.value_or("").find("Zephra"), std::string::npos);
    EXPECT_EQ(model.items()[1].toolCall()->status, ToolCallItem::Status::succeeded);
}

TEST_F(SessionViewModelEngine, ASecondPromptDuringATurnIsSentAfterIt)
{
    auto file = scratch / "project/a.txt";
    server.enqueue(stand_in::messagesPath,
        toolReply("w1", "Write", JSONValue::object({ { "file_path", file.string() }, { "content", "a\n" } })));
    server.enqueue(stand_in::messagesPath, textReply({ "Primeiro." }));
    server.enqueue(stand_in::messagesPath, textReply({ "Segundo." }));
    Session session(scratch, server);
    auto& model = *session.model;
    model.submit("um");
    // The first turn is parked on the approval, so the second prompt is queued rather than sent.
    ASSERT_TRUE(session.approvalShown());
    model.submit("dois");
    ASSERT_EQ(model.queued().size(), 1u);
    model.resolveApproval(true, ApprovalScope::once);
    ASSERT_TRUE(waitUntil([&] { return model.queued().empty() && !model.isRunning(); }));
    auto rows = testing::shown(model.items());
    // Five rows: the user row, the tool call, the assistant row, then the queued prompt's user and
    // assistant rows.
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[0], "user um");
    EXPECT_EQ(rows[2], "assistant Primeiro.");
    EXPECT_EQ(rows[3], "user dois");
    EXPECT_EQ(rows[4], "assistant Segundo.");
    // Two finished turns give two workspace changes.
    EXPECT_EQ(model.workspaceChanges(), 2);
}

TEST_F(SessionViewModelEngine, StopDuringAStream)
{
    stand_in::Reply reply;
    reply.blocks = { stand_in::Block::text({ "Come", "ço", " e nunca termino" }) };
    // The reply stalls mid-stream until releaseStalls is called.
    server.enqueue(stand_in::messagesPath, stand_in::stalledAfter(reply, 5, 60));
    Session session(scratch, server);
    auto& model = *session.model;
    model.submit("fale");
    // Two items mean the user row and a streaming assistant row both exist, so the stop lands
    // mid-stream.
    ASSERT_TRUE(waitUntil([&] { return model.items().size() == 2; }));
    // A prompt queued before the stop is dropped along with the turn.
    model.submit("depois");
    model.stop();
    ASSERT_TRUE(session.idle());
    // The stalled response is freed only once the view model is idle, so the cancel did not depend
    // on it.
    server.releaseStalls();
    EXPECT_TRUE(model.queued().empty());
    const auto& last = model.items().back();
    ASSERT_TRUE(std::holds_alternative<TranscriptItem::Notice>(last.value));
    EXPECT_EQ(std::get<TranscriptItem::Notice>(last.value).text, "Cancelado.");
    // No assistant row is left marked as streaming after a cancel.
    for (const auto& item : model.items()) {
        if (const auto* assistant = std::get_if<TranscriptItem::Assistant>(&item.value)) {
            EXPECT_FALSE(assistant->isStreaming);
        }
    }
    // A cancel is not an error, and the reply is still announced as ready.
    EXPECT_FALSE(model.errorMessage().has_value());
    EXPECT_EQ(session.announced.back(), "Resposta pronta");
}

TEST_F(SessionViewModelEngine, StopDuringAnApproval)
{
    auto file = scratch / "project/never.txt";
    server.enqueue(stand_in::messagesPath,
        toolReply("w1", "Write", JSONValue::object({ { "file_path", file.string() }, { "content", "x\n" } })));
    Session session(scratch, server);
    auto& model = *session.model;
    model.submit("escreva");
    ASSERT_TRUE(session.approvalShown());
    // Stopping while the card is up clears the card, keeps the write from happening and marks the
    // tool call failed.
    model.stop();
    ASSERT_TRUE(session.idle());
    // The pending approval can clear after running stops, hence its own wait.
    ASSERT_TRUE(waitUntil([&] { return !model.pendingApproval().has_value(); }));
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_EQ(model.items()[1].toolCall()->status, ToolCallItem::Status::failed);
    EXPECT_EQ(std::get<TranscriptItem::Notice>(model.items().back().value).text, "Cancelado.");
}

TEST_F(SessionViewModelEngine, RewindRestoresFilesAndConversation)
{
    auto file = scratch / "project/novo.txt";
    server.enqueue(stand_in::messagesPath,
        toolReply("w1", "Write", JSONValue::object({ { "file_path", file.string() }, { "content", "x\n" } })));
    server.enqueue(stand_in::messagesPath, textReply({ "Criei." }));
    Session session(scratch, server);
    auto& model = *session.model;
    // acceptEdits lets the Write run without a card, so the turn finishes unattended.
    model.changeMode(PermissionMode::acceptEdits);
    ASSERT_TRUE(waitUntil([&] { return model.permissionMode() == PermissionMode::acceptEdits; }));
    model.submit("crie");
    ASSERT_TRUE(session.idle());
    ASSERT_TRUE(std::filesystem::exists(file));

    // The view model hands over a new checkpoints model, which the test owns.
    std::unique_ptr<CheckpointsModel> checkpoints(model.makeCheckpointsModel());
    // Rows load later; the first is the checkpoint for the "crie" prompt.
    checkpoints->load();
    ASSERT_TRUE(waitUntil([&] { return !checkpoints->rows().empty(); }));
    EXPECT_EQ(checkpoints->rows().front().title, "crie");
    EXPECT_TRUE(checkpoints->rows().front().canRestoreConversation);
    checkpoints->select(checkpoints->rows().front().id);
    ASSERT_TRUE(waitUntil([&] { return checkpoints->selected().has_value(); }));
    // The preview shows that rewinding would delete the file the turn created.
    EXPECT_EQ(checkpoints->preview()->deleted, std::vector<std::string> { file.string() });
    // Rewinding with true restores the conversation too, as the notice that follows reports.
    checkpoints->rewind(true);
    // The rewind counts as a second workspace change after the turn.
    ASSERT_TRUE(waitUntil([&] { return !checkpoints->isBusy() && model.workspaceChanges() == 2; }));
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_EQ(testing::shown(model.items()),
        std::vector<std::string> { "notice Voltei ao estado de antes do pedido: 1 apagado. A conversa também voltou." });
    // The checkpoint that was used is gone after the rewind.
    EXPECT_TRUE(checkpoints->rows().empty());
}

TEST_F(SessionViewModelEngine, AResumedSessionShowsTheRowsOfItsLiveTurn)
{
    auto file = scratch / "project/r.txt";
    // Three replies for two prompts: the first prompt gets plain text, and the second gets a Write
    // followed by a closing text.
    server.enqueue(stand_in::messagesPath, textReply({ "Vou ", "escrever." }));
    server.enqueue(stand_in::messagesPath,
        toolReply("w1", "Write", JSONValue::object({ { "file_path", file.string() }, { "content", "1\n2\n" } })));
    server.enqueue(stand_in::messagesPath, textReply({ "Pronto." }));
    std::vector<std::string> live;
    std::string id;
    {
        Session session(scratch, server);
        // acceptEdits, so the Write in the second turn needs no card.
        session.model->changeMode(PermissionMode::acceptEdits);
        ASSERT_TRUE(waitUntil([&] { return session.model->permissionMode() == PermissionMode::acceptEdits; }));
        session.model->submit("primeiro");
        ASSERT_TRUE(session.idle());
        session.model->submit("segundo");
        ASSERT_TRUE(session.idle());
        live = testing::shown(session.model->items());
        // The id is read before the Session is destroyed at the closing brace, which shuts its
        // host down.
        id = session.host->sessionID();
    }
    // Resumes that id on the same scratch folder; loadState brings back the stored rows.
    Session resumed(scratch, server, id);
    resumed.model->loadState();
    ASSERT_TRUE(waitUntil([&] { return !resumed.model->items().empty(); }));
    // The rows match those shown live, and the model name and commands come back from the engine.
    EXPECT_EQ(testing::shown(resumed.model->items()), live);
    EXPECT_EQ(resumed.model->modelName(), "claude-sonnet-4-5");
    ASSERT_FALSE(resumed.model->commands().empty());
}

TEST_F(SessionViewModelEngine, ABackgroundJobRowFollowsTheJob)
{
    auto gate = scratch / "project/gate";
    // A shell loop that waits for the gate file, so the job keeps running until the test creates
    // that file.
    auto command = "while [ ! -e " + gate.string() + " ]; do sleep 0.05; done";
    server.enqueue(stand_in::messagesPath,
        toolReply("b1", "Bash", JSONValue::object({ { "command", command }, { "run_in_background", true } })));
    server.enqueue(stand_in::messagesPath, textReply({ "Rodando." }));
    Session session(scratch, server);
    auto& model = *session.model;
    // bypassPermissions lets Bash run without a card.
    model.changeMode(PermissionMode::bypassPermissions);
    ASSERT_TRUE(waitUntil([&] { return model.permissionMode() == PermissionMode::bypassPermissions; }));
    model.submit("rode");
    ASSERT_TRUE(session.idle());
    // The turn is over while the background job is still running.
    ASSERT_TRUE(waitUntil([&] { return model.runningBackgroundJobs() == 1; }));
    EXPECT_EQ(model.backgroundJobs().front().command, command);
    EXPECT_TRUE(model.items()[1].toolCall()->shellID.has_value());

    // Creating the gate ends the loop, after which the job reports as exited.
    std::ofstream(gate).put('x');
    ASSERT_TRUE(waitUntil([&] { return model.runningBackgroundJobs() == 0; }));
    EXPECT_EQ(model.backgroundJobs().front().status.kind, BackgroundJobs::Status::Kind::exited);
}

} // namespace
} // namespace zephra
