// Interactive sessions through a real terminal: tmux runs the program in a
// pane, the test types into it and reads the screen.
#include "ProgramRun.h"

#include "Peers/AnthropicStandIn.h"
#include "ZephraModelKit/Support/ShellQuoting.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <unistd.h>

using namespace zephra;
using namespace zephra::testing;
namespace stand_in = zephra::testing::anthropic;
namespace fs = std::filesystem;

namespace {

// zephra-code in a tmux pane of its own server (a private socket), with
// exactly the given environment. The pane stays after the program ends and
// shows "[exit N]".
class Terminal {
public:
    // The socket name joins the process id with a shared counter, so separate test processes and
    // successive terminals in one process each get their own tmux server.
    Terminal(const ScratchFolder& scratch, const std::vector<std::string>& arguments,
        const std::map<std::string, std::string>& environment, const fs::path& directory)
        : m_socket("zc-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++))
    {
        // "env -i" starts the program with only the listed variables. Every word is shell-quoted.
        std::string command = "exec env -i";
        for (const auto& [name, value] : environment)
            command += " " + shellquote::word(name + "=" + value);
        command += " " + shellquote::word(ZEPHRA_CODE_EXECUTABLE);
        for (const auto& argument : arguments)
            command += " " + shellquote::word(argument);
        fs::path script = scratch / ("pane-" + m_socket + ".sh");
        // The pane outlives the program so its last screen and status can be
        // read; the shell ignores the Ctrl-C meant for the program.
        writeText(script, "trap : INT\n" + command.substr(5) + "\necho \"[exit $?]\"\nexec tail -f /dev/null\n");
        // "-f /dev/null" skips any user tmux configuration. The pane is a fixed 110×40 so the
        // screen layout does not vary, and it starts in `directory`.
        ProgramResult started = tmux({ "-f", "/dev/null", "new-session", "-d", "-x", "110", "-y", "40", "-s", "main",
            "-c", directory.string(), "sh " + shellquote::word(script.string()) });
        m_started = started.status == 0;
        EXPECT_TRUE(m_started) << started.err;
    }
    // Killing this private server ends the pane together with anything still running in it.
    ~Terminal() { tmux({ "kill-server" }); }

    // "-l" sends the text literally. key() sends tmux key names such as "Enter", "C-c" or
    // "M-Enter".
    void type(const std::string& text) { tmux({ "send-keys", "-t", "main", "-l", text }); }
    void key(const std::string& name) { tmux({ "send-keys", "-t", "main", name }); }
    // "-J" joins wrapped lines so long output matches in one piece, and "-S -100" also reads 100
    // lines of scrollback.
    std::string screen() { return tmux({ "capture-pane", "-p", "-J", "-t", "main", "-S", "-100" }).out; }
    std::string title() { return tmux({ "display-message", "-p", "-t", "main", "#{pane_title}" }).out; }
    // As a terminal pastes: between bracketed-paste marks when the program asked for them.
    void paste(const std::string& text)
    {
        tmux({ "set-buffer", "--", text });
        tmux({ "paste-buffer", "-p", "-t", "main" });
    }
    // The pane's shell; the program is its child.
    std::string shellPID() { return tmux({ "display-message", "-p", "-t", "main", "#{pane_pid}" }).out; }

    // Waits, within a bound that only catches a hang, until the screen holds
    // `text` `count` times.
    bool waitFor(const std::string& text, int count = 1)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            std::string shown = screen();
            int found = 0;
            // Starting the next search one character on counts overlapping matches too. The screen
            // is polled every 50 ms.
            for (auto at = shown.find(text); at != std::string::npos; at = shown.find(text, at + 1))
                ++found;
            if (found >= count)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ADD_FAILURE() << "the screen never showed " << text << ":\n" << screen();
        return false;
    }

private:
    // Every tmux call goes to this terminal's own server. It runs with a minimal environment,
    // falling back to a default PATH when none is set.
    ProgramResult tmux(std::vector<std::string> arguments)
    {
        arguments.insert(arguments.begin(), { "-L", m_socket });
        std::map<std::string, std::string> environment { { "PATH", std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin" },
            { "TERM", "xterm-256color" }, { "LANG", "C.UTF-8" } };
        return runProgram("tmux", arguments, environment, fs::current_path());
    }

    static inline std::atomic<int> counter { 0 };
    std::string m_socket;
    bool m_started = false;
};

// A reply holding only one tool call (always id "toolu_1"). The "tool_use" stop reason makes the
// program run the tool and send another request.
stand_in::Reply toolCall(const std::string& name, const JSONValue& input)
{
    stand_in::Reply reply;
    reply.blocks = { stand_in::Block::toolUse("toolu_1", name, input) };
    reply.stopReason = "tool_use";
    return reply;
}

// A reply holding one text block, streamed in the given pieces.
stand_in::Reply answer(std::vector<std::string> pieces)
{
    stand_in::Reply reply;
    reply.blocks = { stand_in::Block::text(std::move(pieces)) };
    return reply;
}

struct InteractiveSession {
    ScratchFolder scratch;
    StandInServer server;
    fs::path project = scratch / "project";

    InteractiveSession() { fs::create_directories(project); }
    ~InteractiveSession() { server.releaseStalls(); }

    std::unique_ptr<Terminal> open(std::vector<std::string> arguments = {})
    {
        // HOME and XDG_DATA_HOME point into the scratch folder, so settings, permissions and saved
        // sessions stay inside it.
        std::map<std::string, std::string> environment { { "HOME", (scratch / "home").string() },
            { "XDG_DATA_HOME", (scratch / "xdg").string() }, { "ANTHROPIC_API_KEY", "sk-test" },
            { "PATH", std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin" }, { "TERM", "xterm-256color" },
            { "LANG", "C.UTF-8" } };
        arguments.insert(arguments.end(), { "--base-url", server.baseURL() });
        return std::make_unique<Terminal>(scratch, arguments, environment, project);
    }
};

} // namespace

TEST(InteractiveTests, PromptApprovalAndContinue)
{
    InteractiveSession session;
    // The first reply asks to run Bash and the second answers, so the turn costs two requests.
    session.server.enqueue(stand_in::messagesPath,
        stand_in::streamed(toolCall("Bash", JSONValue::object({ { "command", "echo approved > made.txt" } }))));
    session.server.enqueue(stand_in::messagesPath, stand_in::streamed(answer({ "The file ", "is made." })));
    {
        auto terminal = session.open();
        ASSERT_TRUE(terminal->waitFor("Type /help for commands"));
        terminal->type("make the file");
        terminal->key("Enter");
        ASSERT_TRUE(terminal->waitFor("? Allow Bash: echo approved > made.txt"));
        EXPECT_TRUE(terminal->waitFor("[s] yes, and allow"));
        terminal->type("y");
        ASSERT_TRUE(terminal->waitFor("The file is made."));
        EXPECT_EQ(readText(session.project / "made.txt"), "approved\n");
        // Waiting for the second prompt marker means the turn has ended before Ctrl-D is sent.
        terminal->waitFor("> ", 2);
        terminal->key("C-d");
        ASSERT_TRUE(terminal->waitFor("[exit 0]"));
        EXPECT_NE(terminal->screen().find("continue it with: zephra-code --resume "), std::string::npos);
    }

    // The next session in the folder continues this one.
    session.server.enqueue(stand_in::messagesPath, stand_in::streamed(answer({ "Still here." })));
    auto terminal = session.open({ "--continue" });
    ASSERT_TRUE(terminal->waitFor("Resuming session "));
    // Four messages: the prompt, the tool call, its result and the answer.
    EXPECT_TRUE(terminal->waitFor("(4 messages)"));
    terminal->type("and now?");
    terminal->key("Enter");
    ASSERT_TRUE(terminal->waitFor("Still here."));
    auto requests = session.server.requests();
    // The resumed request (the third overall) carries the earlier prompt as well as the new one.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_NE(requests[2].body.find("make the file"), std::string::npos);
    EXPECT_NE(requests[2].body.find("and now?"), std::string::npos);
    terminal->type("/exit");
    terminal->key("Enter");
    EXPECT_TRUE(terminal->waitFor("[exit 0]"));
}

TEST(InteractiveTests, CtrlCCancelsASlowReplyAndTwiceLeaves)
{
    InteractiveSession session;
    // The reply starts, then stays silent until the test releases it.
    session.server.enqueue(stand_in::messagesPath, stand_in::stalledAfter(answer({ "never ", "finished" }), 4, 120));
    session.server.enqueue(stand_in::messagesPath, stand_in::streamed(answer({ "Quick one." })));
    auto terminal = session.open();
    ASSERT_TRUE(terminal->waitFor("Type /help for commands"));
    terminal->type("take your time");
    terminal->key("Enter");
    ASSERT_TRUE(session.server.waitForRequests(1, 60));
    ASSERT_TRUE(terminal->waitFor("never"));
    terminal->key("C-c");
    ASSERT_TRUE(terminal->waitFor("[cancelled]"));
    // The session goes on.
    terminal->waitFor("> ", 2);
    terminal->type("again");
    terminal->key("Enter");
    ASSERT_TRUE(terminal->waitFor("Quick one."));
    terminal->waitFor("> ", 3);
    // A first Ctrl-C at an idle prompt only shows the hint. The second one leaves.
    terminal->key("C-c");
    ASSERT_TRUE(terminal->waitFor("(press Ctrl-C again or Ctrl-D to leave)"));
    terminal->key("C-c");
    // The shell reports 128 + 2 (SIGINT) = 130.
    EXPECT_TRUE(terminal->waitFor("[exit 130]"));
}

TEST(InteractiveTests, QuestionsAreAnsweredOnTheTerminal)
{
    InteractiveSession session;
    JSONValue option1 = JSONValue::object({ { "label", "Red" }, { "description", "warm" } });
    JSONValue option2 = JSONValue::object({ { "label", "Blue" }, { "description", "cool" } });
    JSONValue question = JSONValue::object({ { "question", "Which color?" }, { "header", "Color" },
        { "options", JSONValue::array({ option1, option2 }) }, { "multiSelect", false } });
    session.server.enqueue(stand_in::messagesPath,
        stand_in::streamed(toolCall("AskUserQuestion", JSONValue::object({ { "questions", JSONValue::array({ question }) } }))));
    session.server.enqueue(stand_in::messagesPath, stand_in::streamed(answer({ "Blue it is." })));
    // Free words become the first prompt, "paint it", so the turn starts without typing.
    auto terminal = session.open({ "paint", "it" });
    ASSERT_TRUE(terminal->waitFor("? Color: Which color?"));
    EXPECT_TRUE(terminal->waitFor("2. Blue — cool"));
    terminal->type("2");
    terminal->key("Enter");
    ASSERT_TRUE(terminal->waitFor("Blue it is."));
    auto requests = session.server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_NE(requests[0].body.find("paint it"), std::string::npos);
    // The chosen answer goes back inside the JSON body as escaped quoted text.
    EXPECT_NE(requests[1].body.find("\\\"Which color?\\\" = \\\"Blue\\\""), std::string::npos) << requests[1].body;
    terminal->key("C-d");
    EXPECT_TRUE(terminal->waitFor("[exit 0]"));
}

TEST(InteractiveTests, AllowingForTheSessionCoversLaterCalls)
{
    InteractiveSession session;
    // Both replies ask for the same command, so the session rule granted by "s" must cover the
    // second one.
    session.server.enqueue(stand_in::messagesPath,
        stand_in::streamed(toolCall("Bash", JSONValue::object({ { "command", "touch one.txt" } }))));
    session.server.enqueue(stand_in::messagesPath,
        stand_in::streamed(toolCall("Bash", JSONValue::object({ { "command", "touch one.txt" } }))));
    session.server.enqueue(stand_in::messagesPath, stand_in::streamed(answer({ "Both made." })));
    auto terminal = session.open({ "make", "the", "file", "twice" });
    ASSERT_TRUE(terminal->waitFor("? Allow Bash: touch one.txt"));
    ASSERT_TRUE(terminal->waitFor("[s] yes, and allow Bash(touch one.txt) for this session"));
    terminal->type("s");
    ASSERT_TRUE(terminal->waitFor("Both made."));
    EXPECT_TRUE(fs::exists(session.project / "one.txt"));
    // The same call again runs without a question.
    std::string screen = terminal->screen();
    // The first and last positions of "? Allow Bash" match only when the screen holds a single
    // question.
    EXPECT_EQ(screen.find("? Allow Bash"), screen.rfind("? Allow Bash")) << screen;
    EXPECT_EQ(session.server.requests().size(), 3u);
    terminal->key("C-d");
    EXPECT_TRUE(terminal->waitFor("[exit 0]"));
}

TEST(InteractiveTests, KeysTypedBeforeThePromptAreKept)
{
    InteractiveSession session;
    session.server.enqueue(stand_in::messagesPath, stand_in::streamed(answer({ "Heard you." })));
    auto terminal = session.open();
    // Typed while the program is still starting, before it reads anything.
    terminal->type("early words");
    terminal->key("Enter");
    ASSERT_TRUE(terminal->waitFor("Heard you."));
    EXPECT_NE(session.server.requests().at(0).body.find("early words"), std::string::npos);
    terminal->key("C-d");
    EXPECT_TRUE(terminal->waitFor("[exit 0]"));
}

TEST(InteractiveTests, EscapeSequencesInARepliesAreShownNotObeyed)
{
    InteractiveSession session;
    // The reply embeds sequences that would set the window title, write the clipboard and clear
    // the screen.
    session.server.enqueue(stand_in::messagesPath,
        stand_in::streamed(answer({ "before \x1b]0;pwned\x07", " \x1b]52;c;aGk=\x07 \x1b[2J after" })));
    auto terminal = session.open();
    ASSERT_TRUE(terminal->waitFor("Type /help for commands"));
    std::string title = terminal->title();
    terminal->type("hello");
    terminal->key("Enter");
    // The escape bytes show in caret form instead of taking effect.
    ASSERT_TRUE(terminal->waitFor("before ^[]0;pwned^G ^[]52;c;aGk=^G ^[[2J after"));
    EXPECT_EQ(terminal->title(), title);
    // The banner is still on screen, so the clear-screen sequence did nothing.
    EXPECT_NE(terminal->screen().find("Type /help for commands"), std::string::npos) << "the screen was cleared";
    terminal->key("C-d");
    EXPECT_TRUE(terminal->waitFor("[exit 0]"));
}

TEST(InteractiveTests, PastedBlocksAndAltEnterMakeOnePrompt)
{
    InteractiveSession session;
    session.server.enqueue(stand_in::messagesPath, stand_in::streamed(answer({ "Got the paste." })));
    session.server.enqueue(stand_in::messagesPath, stand_in::streamed(answer({ "Got two lines." })));
    auto terminal = session.open();
    ASSERT_TRUE(terminal->waitFor("Type /help for commands"));
    // The paste's newlines stay inside the prompt and do not submit it. The typed text joins the
    // same prompt.
    terminal->paste("first pasted line\nsecond pasted line\n");
    terminal->type("and typed");
    terminal->key("Enter");
    ASSERT_TRUE(terminal->waitFor("Got the paste."));
    terminal->waitFor("> ", 2);
    terminal->type("upper");
    // Alt-Enter and Ctrl-J each add a line break, and only Enter sends.
    terminal->key("M-Enter");
    terminal->type("middle");
    terminal->key("C-j");
    terminal->type("lower");
    terminal->key("Enter");
    ASSERT_TRUE(terminal->waitFor("Got two lines."));
    auto requests = session.server.requests();
    ASSERT_EQ(requests.size(), 2u);
    // The body is JSON, so the line breaks appear as "\n" escapes.
    EXPECT_NE(requests[0].body.find("first pasted line\\nsecond pasted line\\nand typed"), std::string::npos) << requests[0].body;
    EXPECT_NE(requests[1].body.find("upper\\nmiddle\\nlower"), std::string::npos) << requests[1].body;
    terminal->key("C-d");
    EXPECT_TRUE(terminal->waitFor("[exit 0]"));
}

TEST(InteractiveTests, EscapeStopsAStreamingReplyAndLeavesTheNextPromptAlone)
{
    InteractiveSession session;
    session.server.enqueue(stand_in::messagesPath, stand_in::stalledAfter(answer({ "unhurried ", "answer" }), 4, 120));
    session.server.enqueue(stand_in::messagesPath, stand_in::streamed(answer({ "Second reply." })));
    auto terminal = session.open();
    ASSERT_TRUE(terminal->waitFor("Type /help for commands"));
    terminal->type("go slowly");
    terminal->key("Enter");
    // Escape only once the reply streams: pressed earlier, it stops the turn
    // before its request and the stalled reply would go to the next prompt.
    ASSERT_TRUE(session.server.waitForRequests(1, 60));
    ASSERT_TRUE(terminal->waitFor("unhurried"));
    terminal->key("Escape");
    ASSERT_TRUE(terminal->waitFor("[cancelled]"));
    terminal->waitFor("> ", 2);
    terminal->type("next");
    terminal->key("Enter");
    ASSERT_TRUE(terminal->waitFor("Second reply."));
    // No "^[" anywhere means the Escape key was not echoed or carried into the next prompt.
    EXPECT_EQ(terminal->screen().find("^["), std::string::npos) << terminal->screen();
    auto requests = session.server.requests();
    ASSERT_EQ(requests.size(), 2u);
    // The prompt is exactly "next", with no stray escape bytes before it.
    EXPECT_NE(requests[1].body.find("\"next\""), std::string::npos) << requests[1].body;
    terminal->key("C-d");
    EXPECT_TRUE(terminal->waitFor("[exit 0]"));
}

TEST(InteractiveTests, AlwaysAllowingStoresTheRuleAndEditsShowTheirDiff)
{
    InteractiveSession session;
    // The Edit's old_string matches this file, so its preview can show the change.
    writeText(session.project / "config.txt", "mode = slow\n");
    session.server.enqueue(stand_in::messagesPath,
        stand_in::streamed(toolCall("Edit", JSONValue::object({ { "file_path", (session.project / "config.txt").string() },
                                                { "old_string", "mode = slow" }, { "new_string", "mode = fast" } }))));
    session.server.enqueue(stand_in::messagesPath, stand_in::streamed(answer({ "Left it." })));
    session.server.enqueue(stand_in::messagesPath,
        stand_in::streamed(toolCall("Bash", JSONValue::object({ { "command", "touch always.txt" } }))));
    session.server.enqueue(stand_in::messagesPath, stand_in::streamed(answer({ "Made it." })));
    auto terminal = session.open({ "tune", "it" });
    ASSERT_TRUE(terminal->waitFor("? Allow Edit"));
    ASSERT_TRUE(terminal->waitFor("  - mode = slow"));
    EXPECT_TRUE(terminal->waitFor("  + mode = fast"));
    EXPECT_TRUE(terminal->waitFor("[y] yes, once (Enter)"));
    // "n" refuses the edit, the model still gets an answer, and the file keeps its contents.
    terminal->type("n");
    ASSERT_TRUE(terminal->waitFor("Left it."));
    EXPECT_EQ(readText(session.project / "config.txt"), "mode = slow\n");

    terminal->waitFor("> ");
    terminal->type("touch it");
    terminal->key("Enter");
    ASSERT_TRUE(terminal->waitFor("[a] always allow Bash(touch always.txt)"));
    terminal->type("a");
    ASSERT_TRUE(terminal->waitFor("Made it."));
    EXPECT_TRUE(fs::exists(session.project / "always.txt"));
    // "a" stores the rule in the home folder's permissions file, beyond the session.
    std::string stored = readText(session.scratch / "home" / ".zephra" / "permissions.json");
    EXPECT_NE(stored.find("Bash(touch always.txt)"), std::string::npos) << stored;
    terminal->key("C-d");
    EXPECT_TRUE(terminal->waitFor("[exit 0]"));
}

TEST(InteractiveTests, ASessionWithoutATurnIsNotAnnouncedAsSaved)
{
    InteractiveSession session;
    auto terminal = session.open();
    ASSERT_TRUE(terminal->waitFor("Type /help for commands"));
    terminal->key("C-d");
    ASSERT_TRUE(terminal->waitFor("[exit 0]"));
    // With no turn taken, nothing is announced as saved.
    EXPECT_EQ(terminal->screen().find("saved"), std::string::npos) << terminal->screen();
}

TEST(InteractiveTests, AKilledSessionKeepsThePromptOfItsFirstTool)
{
    InteractiveSession session;
    session.server.enqueue(stand_in::messagesPath,
        stand_in::streamed(toolCall("Bash", JSONValue::object({ { "command", "sleep 120" } }))));
    {
        // bypassPermissions runs the long Bash call without a question, so the program is still
        // mid-tool when it is killed.
        auto terminal = session.open({ "--permission-mode", "bypassPermissions" });
        ASSERT_TRUE(terminal->waitFor("Type /help for commands"));
        terminal->type("remember this prompt");
        terminal->key("Enter");
        ASSERT_TRUE(terminal->waitFor("▸ Bash"));
        std::string shell = terminal->shellPID();
        // tmux output ends with a newline, which would spoil the process-id argument.
        while (!shell.empty() && shell.back() == '\n')
            shell.pop_back();
        // Kills the pane shell's children, that is the program, with SIGKILL so it gets no chance
        // to clean up.
        ProgramResult killed = runProgram("pkill", { "-KILL", "-P", shell }, {}, fs::current_path());
        ASSERT_EQ(killed.status, 0) << killed.err;
        // The shell reports 128 + 9 (SIGKILL) = 137.
        ASSERT_TRUE(terminal->waitFor("[exit 137]"));
    }
    session.server.enqueue(stand_in::messagesPath, stand_in::streamed(answer({ "Picked up." })));
    auto terminal = session.open({ "--continue" });
    ASSERT_TRUE(terminal->waitFor("Resuming session "));
    terminal->type("go on");
    terminal->key("Enter");
    ASSERT_TRUE(terminal->waitFor("Picked up."));
    auto requests = session.server.requests();
    ASSERT_EQ(requests.size(), 2u);
    // The resumed request still holds the first prompt, so it was saved before the tool finished.
    EXPECT_NE(requests[1].body.find("remember this prompt"), std::string::npos) << requests[1].body;
    terminal->key("C-d");
    EXPECT_TRUE(terminal->waitFor("[exit 0]"));
}
