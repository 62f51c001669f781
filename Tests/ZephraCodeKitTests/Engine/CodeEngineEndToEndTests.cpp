// The engine through the real Anthropic provider against the stand-in, in a
// scratch home and a real git project: the model reads, edits and runs a
// command; the file changes, the session is written and resumed.
#include "EngineTestSupport.h"

#include "Peers/AnthropicStandIn.h"
#include "Peers/StandInServer.h"
#include "ZephraCodeKit/Engine/EngineError.h"
#include "ZephraCodeKit/Processes/ProcessRunner.h"
#include "ZephraCodeKit/Providers/AnthropicProvider.h"
#include "ZephraCodeKit/Sessions/CheckpointStore.h"
#include "ZephraModelKit/Support/HTTPClient.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

namespace zephra {
namespace {

namespace stand_in = testing::anthropic;
using testing::EngineHarness;
using testing::readText;
using testing::texts;
using testing::writeText;

// Keeps git below the scratch folder: the build tree lies in our checkout.
class GitCeiling {
public:
    // Keeps any earlier value so the destructor can put it back, then points the ceiling at the
    // scratch folder, overwriting what was there, so git run inside the project stops looking
    // upward at the scratch folder.
    explicit GitCeiling(const std::filesystem::path& folder)
    {
        if (const char* old = std::getenv("GIT_CEILING_DIRECTORIES"))
            m_old = old;
        ::setenv("GIT_CEILING_DIRECTORIES", folder.c_str(), 1);
    }
    ~GitCeiling()
    {
        // Restores the earlier value, or removes the variable when there was none, so later tests
        // see the environment as it was.
        if (m_old)
            ::setenv("GIT_CEILING_DIRECTORIES", m_old->c_str(), 1);
        else
            ::unsetenv("GIT_CEILING_DIRECTORIES");
    }

private:
    std::optional<std::string> m_old;
};

// Runs git in the folder and asserts a zero exit, printing git's output on failure. The identity
// and branch settings go in as -c options, so commits work with no user configuration. A failed
// ASSERT returns only from this helper, so callers go on.
void git(const std::filesystem::path& folder, std::vector<std::string> arguments)
{
    std::vector<std::string> all = { "-c", "user.name=T", "-c", "user.email=t@example.com", "-c",
        "init.defaultBranch=main", "-c", "commit.gpgsign=false" };
    all.insert(all.end(), arguments.begin(), arguments.end());
    ProcessRunner::Options options;
    options.executable = "/usr/bin/git";
    options.arguments = all;
    options.directory = folder;
    // The plain environment replaces the test process's own, so the ceiling set by GitCeiling does
    // not reach this child and is set here again, at the folder's parent.
    options.environment = testing::plainEnvironment();
    options.environment["GIT_CEILING_DIRECTORIES"] = folder.parent_path().string();
    auto result = ProcessRunner::run(options);
    ASSERT_EQ(result.exitCode, 0) << result.output;
}

// A reply whose only block is a tool use, with stop reason "tool_use", so the agent runs the tool
// and sends the model another request.
stand_in::Reply toolCall(const std::string& id, const std::string& name, const JSONValue& input)
{
    stand_in::Reply reply;
    reply.blocks = { stand_in::Block::toolUse(id, name, input) };
    reply.stopReason = "tool_use";
    return reply;
}

// The stop reason is left unset here, unlike toolCall, and such a reply ends the turn in these
// tests.
stand_in::Reply text(const std::string& text)
{
    stand_in::Reply reply;
    reply.blocks = { stand_in::Block::text({ text }) };
    return reply;
}

struct EndToEnd : EngineHarness {
    testing::StandInServer server;
    // Declared after the server and built from the harness's scratch folder, which the base class
    // has already made.
    GitCeiling ceiling { scratch.path() };
    std::filesystem::path file = project / "hello.txt";

    // Commits one file first, so the later edit shows in `git diff --stat` and the project counts
    // as a git repository.
    EndToEnd()
    {
        writeText(file, "Hello, world\n");
        git(project, { "init", "-q" });
        git(project, { "add", "-A" });
        git(project, { "commit", "-q", "-m", "first" });
    }

    std::shared_ptr<CodeEngine> start(std::optional<std::string> resume = std::nullopt,
        AgentLoop::Approver approver = {})
    {
        auto baseURL = *URL::parse(server.baseURL());
        return EngineHarness::start(std::move(resume), [&](EngineConfiguration& c) {
            // baseURL is copied into the factory, which outlives this call; the factory builds a
            // provider for whatever model is chosen, falling back to a fixed name when none is
            // given.
            c.providerFactory = [baseURL](const std::optional<std::string>& model) -> std::shared_ptr<const ModelProvider> {
                return std::make_shared<AnthropicProvider>("sk-test", model.value_or("claude-sonnet-4-5"), baseURL,
                    std::nullopt, false, std::make_shared<HTTPClient>());
            };
            // Default mode makes Edit go to the approver, unlike the harness's own mode.
            c.permissionMode = PermissionMode::defaultMode;
            c.sandbox.reset(); // the settings' default: sandboxed
            // Only a non-empty approver replaces the harness's.
            if (approver)
                c.approver = approver;
        });
    }
    // Replies are served in the order they are queued, one per request on the messages path, each
    // sent as a stream.
    void enqueue(const stand_in::Reply& reply) { server.enqueue(stand_in::messagesPath, stand_in::streamed(reply)); }
};

TEST(CodeEngineEndToEnd, ReadEditAndBashThroughTheAnthropicStandIn)
{
    EndToEnd test;
    // One reply per model request: Read, Edit, Bash, then the closing text.
    test.enqueue(toolCall("toolu_1", "Read", JSONValue::object({ { "file_path", test.file.string() } })));
    test.enqueue(toolCall("toolu_2", "Edit",
        JSONValue::object({ { "file_path", test.file.string() }, { "old_string", "world" }, { "new_string", "Zephra" } })));
    test.enqueue(toolCall("toolu_3", "Bash", JSONValue::object({ { "command", "git diff --stat" } })));
    test.enqueue(text("Greeting changed."));

    std::vector<std::string> approved;
    auto engine = test.start(std::nullopt, [&](const ToolCall& call, const PermissionDecision&, std::stop_token) {
        approved.push_back(call.tool);
        return true;
    });
    std::vector<std::string> toolsUsed;
    auto result = engine->send("Change the greeting to Zephra.", [&](const AgentEvent& event) {
        if (auto* use = event.as<AgentEvent::ToolUse>())
            toolsUsed.push_back(use->name);
    });
    EXPECT_EQ(result.stopReason, AgentStopReason::completed());
    EXPECT_EQ(toolsUsed, (std::vector<std::string> { "Read", "Edit", "Bash" }));
    EXPECT_EQ(readText(test.file), "Hello, Zephra\n");
    EXPECT_EQ(approved, (std::vector<std::string> { "Edit" })); // reading and git diff need no approval

    // What git printed came back to the model.
    auto requests = test.server.requests();
    // Four requests: the prompt, then one after each of the three tool results.
    ASSERT_EQ(requests.size(), 4u);
    // The last request ends with the user message carrying the Bash result as its first block.
    auto last = *requests[3].json()["messages"]->asArray();
    auto bashResult = (*last.back()["content"]->asArray())[0];
    EXPECT_NE(bashResult["content"]->stringValue()->find("hello.txt"), std::string::npos);
    EXPECT_NE(requests[0].json()["system"]->serialized().find("Git repository: yes"), std::string::npos);

    // The session file holds the whole turn; the checkpoint knows the file.
    auto id = engine->sessionID();
    EXPECT_EQ(test.store().load(id).messages, engine->messages());
    // Eight messages: the prompt, three tool-use replies, three tool-result messages and the final
    // text (1 + 3 + 3 + 1).
    EXPECT_EQ(engine->messages().size(), 8u);
    // Checkpoints are kept per session under data/checkpoints/<id>; this turn made one, naming the
    // edited file.
    auto checkpoints = CheckpointStore::open(test.data / "checkpoints" / id)->list();
    ASSERT_EQ(checkpoints.size(), 1u);
    EXPECT_EQ(checkpoints[0].files, (std::vector<std::string> { test.file.string() }));
    auto conversation = engine->messages();
    // The first engine is shut down and dropped before a second one opens the same session.
    engine->shutdown();
    engine.reset();

    // A new engine resumes the same conversation and sends it whole.
    test.enqueue(text("Yes, it says Zephra."));
    auto resumed = test.start(id);
    EXPECT_EQ(resumed->messages(), conversation);
    resumed->send("Is it done?");
    auto history = *test.server.requests().back().json()["messages"]->asArray();
    // Nine messages: the eight resumed plus the new prompt; the store holds ten once the reply is
    // added.
    EXPECT_EQ(history.size(), 9u);
    EXPECT_EQ(test.store().load(id).messages.size(), 10u);

    // Rewinding to the first turn restores the file and the empty conversation.
    auto first = resumed->checkpoints().front();
    // True rewinds the conversation as well as the files.
    auto report = resumed->rewind(first.id, true);
    EXPECT_EQ(report.restored, (std::vector<std::string> { test.file.string() }));
    EXPECT_EQ(readText(test.file), "Hello, world\n");
    EXPECT_TRUE(resumed->messages().empty());
    EXPECT_TRUE(test.store().load(id).messages.empty());
}

TEST(CodeEngineEndToEnd, ASecondSendDuringARunningTurnIsRefused)
{
    EndToEnd test;
    test.enqueue(toolCall("toolu_1", "Bash", JSONValue::object({ { "command", "touch made.txt" } })));
    test.enqueue(text("Made it."));
    testing::Latch approval;
    auto engine = test.start(std::nullopt, [&](const ToolCall&, const PermissionDecision&, std::stop_token) {
        approval.arrive();
        return true;
    });
    // Runs the first turn on its own thread; it stops in the approver when the Bash call asks for
    // approval.
    std::thread turn([&] { engine->send("Make a file."); });
    // Once the approver is reached, the turn is surely running, so the second send must be
    // refused.
    approval.waitForArrival(); // the turn waits for the user's approval
    try {
        engine->send("And another.");
        ADD_FAILURE() << "a second turn started";
    } catch (const EngineError& error) {
        EXPECT_EQ(error.kind(), EngineError::Kind::turnRunning);
    }
    // Lets the approver return true, so the command runs and the turn finishes.
    approval.open();
    turn.join();
    EXPECT_TRUE(std::filesystem::exists(test.project / "made.txt"));
    EXPECT_EQ(texts(engine->messages()).back(), "Made it.");
    // Two requests only: the refused send never reached the model.
    EXPECT_EQ(test.server.requests().size(), 2u);
}

} // namespace
} // namespace zephra
