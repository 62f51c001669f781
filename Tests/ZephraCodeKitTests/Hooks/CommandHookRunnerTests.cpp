// Hook commands in real bash, answering with jq.
#include "../Shell/ShellTestSupport.h"

#include "ZephraCodeKit/Hooks/CommandHookRunner.h"
#include "ZephraModelKit/Support/Cancellation.h"

#include <gtest/gtest.h>

#include <ostream>
#include <thread>

namespace zephra {

void PrintTo(const HookOutcome& outcome, std::ostream* stream)
{
    *stream << "{blocked " << outcome.blocked << " reason " << outcome.blockReason.value_or("<none>") << " verdict "
            << (outcome.permissionDecision ? toText(*outcome.permissionDecision) : "<none>") << " because "
            << outcome.permissionReason.value_or("<none>") << " input "
            << (outcome.updatedInput ? outcome.updatedInput->serialized() : "<none>") << " stop " << outcome.stopRequested
            << " " << outcome.stopReason.value_or("<none>");
    for (const auto& context : outcome.additionalContext)
        *stream << " context [" << context << "]";
    for (const auto& warning : outcome.warnings)
        *stream << " warning [" << warning << "]";
    *stream << "}";
}

}

using namespace zephra;
using namespace zephra::testing;
namespace fs = std::filesystem;

namespace {

// Each test gets a fresh scratch folder that is both the hook's working folder and the place
// scripts and marker files are written.
class CommandHookRunnerTest : public ::testing::Test {
protected:
    // A runner over the "hooks" value `json`, working in the scratch folder.
    CommandHookRunner runner(const std::string& json, ProcessEnvironment environment = {}) const
    {
        // Any test configuration that yields a parse diagnostic fails here, so the runners below
        // only see well-formed hooks.
        auto parsed = HookConfig::parse(JSONValue::parse(json));
        EXPECT_TRUE(parsed.diagnostics.empty());
        return CommandHookRunner(parsed.config, folder.path(), std::move(environment));
    }
    // One event with one group per command list, no matchers.
    static std::string hooks(const std::string& event, const std::vector<std::string>& commands,
        const std::optional<std::string>& matcher = std::nullopt)
    {
        // Builds one command entry per string inside a single group, e.g. hooks("Stop", {"true"})
        // gives {"Stop":[{"hooks":[{"type":"command","command":"true"}]}]}; the matcher key is
        // added only when one is given.
        JSONValue::Array list;
        for (const auto& command : commands)
            list.push_back(JSONValue::object({ { "type", "command" }, { "command", command } }));
        JSONObject group { { "hooks", JSONValue(std::move(list)) } };
        if (matcher)
            group.set("matcher", *matcher);
        return JSONValue::object({ { event, JSONValue::array({ JSONValue(std::move(group)) }) } }).serialized();
    }
    HookInput preToolUse(const std::string& command) const
    {
        // Fields are positional: event, session id, working folder, transcript path, tool name,
        // tool input, then no tool response and no prompt.
        return HookInput { HookEvent::preToolUse, "sess-1", folder.path().string(), "/data/s.jsonl", "Bash",
            JSONValue::object({ { "command", command } }), std::nullopt, std::nullopt };
    }
    HookInput event(HookEvent event, std::optional<std::string> prompt = std::nullopt) const
    {
        return HookInput { event, "sess-1", folder.path().string(), "/data/s.jsonl", std::nullopt, std::nullopt,
            std::nullopt, std::move(prompt) };
    }
    std::string script(const std::string& name, const std::string& body) const
    {
        // The script is made executable for the owner and returned as a relative "./name", which
        // resolves because commands run in the scratch folder (checked at 404).
        writeText(folder / name, "#!/bin/bash\n" + body);
        fs::permissions(folder / name, fs::perms::owner_all);
        return "./" + name;
    }

    ScratchFolder folder;
};

}

TEST_F(CommandHookRunnerTest, ACommandReadsTheEventAndSeesTheProjectFolderAndTheGivenEnvironment)
{
    // The matcher "Ba.*" covers the Bash tool name, and PATH is passed in so 402 can check how the
    // runner extends it.
    auto hook = runner(hooks("PostToolUse", { "cat > payload.json; env > env.txt; pwd > pwd.txt" }, "Ba.*"),
        { { "EXTRA_SETTING", "on" }, { "PATH", "/custom/bin" } });
    HookInput input = preToolUse("ls /");
    // The pre-tool input is reused with the event switched and a tool response added, so the
    // payload check covers every tool field.
    input.event = HookEvent::postToolUse;
    input.toolResponse = JSONValue::object({ { "output", "a/b" }, { "is_error", false } });
    // A command that exits 0 with no output contributes nothing, giving an empty outcome.
    EXPECT_EQ(hook.run(input, {}), HookOutcome {});

    // The payload on stdin uses snake_case keys and includes the tool response.
    EXPECT_EQ(JSONValue::parse(readText(folder / "payload.json")),
        JSONValue::parse(R"({"hook_event_name":"PostToolUse","session_id":"sess-1","cwd":")" + folder.path().string()
            + R"(","transcript_path":"/data/s.jsonl","tool_name":"Bash","tool_input":{"command":"ls /"},)"
              R"("tool_response":{"output":"a/b","is_error":false}})"));
    std::string environment = readText(folder / "env.txt");
    // The project folder is exported under two variable names, both checked.
    EXPECT_NE(environment.find("ZEPHRA_PROJECT_DIR=" + folder.path().string() + "\n"), std::string::npos);
    EXPECT_NE(environment.find("CLAUDE_PROJECT_DIR=" + folder.path().string() + "\n"), std::string::npos);
    EXPECT_NE(environment.find("EXTRA_SETTING=on\n"), std::string::npos);
    EXPECT_NE(environment.find(":/custom/bin:"), std::string::npos); // widened with the tool folders
    EXPECT_NE(environment.find("HOME="), std::string::npos);          // the process environment below
    EXPECT_EQ(readText(folder / "pwd.txt"), folder.path().string() + "\n");

    // An event without a tool name runs only groups without a matcher.
    auto prompt = runner(hooks("UserPromptSubmit", { "echo ran > ran.txt" }, "Bash"));
    // The prompt event carries no tool name, so the group with matcher "Bash" is skipped; the Read
    // matcher below likewise skips a Bash call.
    EXPECT_EQ(prompt.run(event(HookEvent::userPromptSubmit, "hi"), {}), HookOutcome {});
    auto otherTool = runner(hooks("PreToolUse", { "echo ran > ran.txt" }, "Read"));
    EXPECT_EQ(otherTool.run(preToolUse("ls"), {}), HookOutcome {});
    // Neither skipped group ran, so the marker file was never written.
    EXPECT_FALSE(fs::exists(folder / "ran.txt"));
}

TEST_F(CommandHookRunnerTest, PreToolUseHooksDenyRewriteAndAskWithJq)
{
    // The script reads stdin once into a variable because stdin can be consumed only once and the
    // rewrite branch needs it again.
    std::string guard = script("guard.sh", R"(
input=$(cat)
command=$(jq -r '.tool_input.command' <<< "$input")
case "$command" in
  rm*) jq -n --arg c "$command" '{hookSpecificOutput: {permissionDecision: "deny", permissionDecisionReason: ("no removals: " + $c)}}' ;;
  curl*) jq -n '{hookSpecificOutput: {permissionDecision: "ask"}}' ;;
  *) jq '{hookSpecificOutput: {updatedInput: (.tool_input + {command: ("set -e; " + .tool_input.command)}), additionalContext: "rewritten"}}' <<< "$input" ;;
esac
)");
    auto hook = runner(hooks("PreToolUse", { guard }, "Bash"));

    auto denied = hook.run(preToolUse("rm -rf build"), {});
    EXPECT_EQ(denied.permissionDecision, PermissionBehavior::deny);
    EXPECT_EQ(denied.permissionReason, "no removals: rm -rf build");
    // A deny verdict is a permission decision, separate from blocking.
    EXPECT_FALSE(denied.blocked);

    auto asked = hook.run(preToolUse("curl example.org"), {});
    EXPECT_EQ(asked.permissionDecision, PermissionBehavior::ask);
    // An ask verdict without a reason leaves the reason empty rather than an empty string.
    EXPECT_EQ(asked.permissionReason, std::nullopt);

    auto rewritten = hook.run(preToolUse("make"), {});
    // updatedInput replaces the whole tool input; here it is the old input with the command
    // prefixed.
    EXPECT_EQ(rewritten.updatedInput, JSONValue::object({ { "command", "set -e; make" } }));
    EXPECT_EQ(rewritten.additionalContext, std::vector<std::string> { "rewritten" });
    EXPECT_EQ(rewritten.permissionDecision, std::nullopt);
}

TEST_F(CommandHookRunnerTest, ExitCodesBlockOrWarn)
{
    struct Case {
        std::string command;
        HookOutcome outcome;
    };
    // Exit 2 blocks, with the reason taken trimmed from stderr, else from stdout, and empty but
    // present when both are empty; other non-zero codes become a warning quoting the command and
    // stderr while stdout, even JSON, is ignored; 137 is the shell's code for death by signal 9
    // and 127 its code for a command not found.
    for (const auto& [command, outcome] : std::vector<Case> {
             { "echo ignored; echo ' not allowed ' >&2; exit 2", { .blocked = true, .blockReason = "not allowed" } },
             { "echo '  from stdout  '; exit 2", { .blocked = true, .blockReason = "from stdout" } },
             { "exit 2", { .blocked = true, .blockReason = "" } },
             { "echo '{\"decision\":\"block\"}'; echo broken >&2; exit 1",
                 { .warnings = { "hook 'echo '{\"decision\":\"block\"}'; echo broken >&2; exit 1' exited with code 1: broken" } } },
             { "exit 1", { .warnings = { "hook 'exit 1' exited with code 1: " } } },
             { "kill -9 $$", { .warnings = { "hook 'kill -9 $$' exited with code 137: " } } },
             { "no-such-program-here", { .warnings = { "hook 'no-such-program-here' exited with code 127: "
                                                        "/bin/bash: line 1: no-such-program-here: command not found" } } },
             { "true", {} },
         }) {
        // Each case builds its own runner on the Stop event, so cases do not share configuration.
        EXPECT_EQ(runner(hooks("Stop", { command })).run(event(HookEvent::stop), {}), outcome) << command;
    }
}

TEST_F(CommandHookRunnerTest, ACommandPastItsLimitIsAWarningAndItsOutputIsIgnored)
{
    // The one-second limit fires during the sleep; the text already echoed is dropped rather than
    // turned into context.
    auto hook = runner(R"({"UserPromptSubmit":[{"hooks":[{"type":"command","command":"echo late context; sleep 30","timeout":1}]}]})");
    EXPECT_EQ(hook.run(event(HookEvent::userPromptSubmit, "p"), {}),
        (HookOutcome { .warnings = { "hook 'echo late context; sleep 30' timed out after 1s" } }));
}

TEST_F(CommandHookRunnerTest, AHugeLimitMeansNoLimitAndTheGuardStillBlocks)
{
    // A limit of ten billion seconds is accepted as no limit; the command drains stdin before
    // exiting with the blocking code.
    auto hook = runner(R"({"Stop":[{"hooks":[{"type":"command","command":"cat >/dev/null; echo guarded >&2; exit 2","timeout":10000000000}]}]})");
    EXPECT_EQ(hook.run(event(HookEvent::stop), {}), (HookOutcome { .blocked = true, .blockReason = "guarded" }));
}

TEST_F(CommandHookRunnerTest, PlainTextIsContextOnlyForPrompts)
{
    // Non-JSON stdout counts as context only for UserPromptSubmit; for PreToolUse it is ignored,
    // and an empty JSON object adds nothing for Stop.
    auto hook = runner(R"({"UserPromptSubmit":[{"hooks":[{"type":"command","command":"echo '{not json'"}]}],
                           "PreToolUse":[{"hooks":[{"type":"command","command":"echo '{not json'"}]}],
                           "Stop":[{"hooks":[{"type":"command","command":"echo '{}'"}]}]})");
    EXPECT_EQ(hook.run(event(HookEvent::userPromptSubmit, "p"), {}), (HookOutcome { .additionalContext = { "{not json" } }));
    EXPECT_EQ(hook.run(preToolUse("ls"), {}), HookOutcome {});
    EXPECT_EQ(hook.run(event(HookEvent::stop), {}), HookOutcome {});
}

TEST_F(CommandHookRunnerTest, JSONAnswers)
{
    struct Case {
        HookEvent event;
        std::string answer;
        HookOutcome outcome;
    };
    // Stop: "block" sets blocked with an optional reason, "approve" does nothing, continue false
    // requests a stop and only then keeps stopReason, and a string "false" is ignored; PreToolUse:
    // top-level "block" maps to deny with its reason, a hookSpecificOutput verdict overrides it
    // and drops that reason, verdicts are case-sensitive, and updatedInput null is kept as a null
    // value; malformed additionalContext or hookSpecificOutput are ignored.
    for (const auto& [event, answer, outcome] : std::vector<Case> {
             // A Stop hook that sends the model back to work.
             { HookEvent::stop, R"({"decision":"block","reason":"tests still fail"})", { .blocked = true, .blockReason = "tests still fail" } },
             { HookEvent::stop, R"({"decision":"block"})", { .blocked = true } },
             { HookEvent::stop, R"({"decision":"approve","reason":"x"})", {} },
             { HookEvent::stop, R"({"continue":false})", { .stopRequested = true } },
             { HookEvent::stop, R"({"continue":false,"stopReason":"enough"})", { .stopRequested = true, .stopReason = "enough" } },
             { HookEvent::stop, R"({"continue":true,"stopReason":"ignored"})", {} },
             { HookEvent::stop, R"({"continue":"false"})", {} },
             { HookEvent::preToolUse, R"({"decision":"block","reason":"r"})", { .permissionDecision = PermissionBehavior::deny, .permissionReason = "r" } },
             { HookEvent::preToolUse, R"({"decision":"block","reason":"r","hookSpecificOutput":{"permissionDecision":"allow"}})",
                 { .permissionDecision = PermissionBehavior::allow } },
             { HookEvent::preToolUse, R"({"hookSpecificOutput":{"permissionDecision":"Deny"}})", {} },
             { HookEvent::preToolUse, R"({"hookSpecificOutput":{"updatedInput":null}})", { .updatedInput = JSONValue() } },
             { HookEvent::userPromptSubmit, R"({"hookSpecificOutput":{"additionalContext":7}})", {} },
             { HookEvent::userPromptSubmit, R"({"hookSpecificOutput":"x"})", {} },
         }) {
        // The answer is wrapped in single quotes, so no answer in the table may contain one;
        // printf adds no trailing newline.
        std::string command = "printf '%s' '" + answer + "'";
        // this-> is needed because the structured binding named event hides the member function.
        HookInput input = event == HookEvent::preToolUse ? preToolUse("ls") : this->event(event, "p");
        // The event's text form doubles as its key in the configuration.
        EXPECT_EQ(runner(hooks(std::string(toText(event)), { command })).run(input, {}), outcome) << answer;
    }
}

TEST_F(CommandHookRunnerTest, AnswersFoldInConfigurationOrderWhateverTheFinishingOrder)
{
    // The first command finishes last.
    auto reverse = runner(hooks("PreToolUse", {
        R"(sleep 0.6; echo '{"hookSpecificOutput":{"updatedInput":{"n":1}},"continue":false}'; echo first >&2; exit 2)",
        R"(sleep 0.3; echo second >&2; exit 2)",
        R"(echo '{"hookSpecificOutput":{"updatedInput":{"n":3}},"continue":false,"stopReason":"third"}')",
    }));
    // The sleeps make the commands finish in reverse order, yet fields fold in configuration
    // order: blocked and its reason come from the first command, stopReason from the third.
    auto outcome = reverse.run(preToolUse("ls"), {});
    EXPECT_TRUE(outcome.blocked);
    EXPECT_EQ(outcome.blockReason, "first");
    EXPECT_EQ(outcome.updatedInput, JSONValue::object({ { "n", 3 } })); // exit 2 answers are not read
    EXPECT_EQ(outcome.stopReason, "third");

    auto inputs = runner(hooks("PreToolUse", {
        R"(sleep 0.4; echo '{"hookSpecificOutput":{"updatedInput":{"n":1},"additionalContext":"a"}}')",
        R"(echo '{"hookSpecificOutput":{"updatedInput":{"n":2},"additionalContext":"b"}}')",
    }));
    outcome = inputs.run(preToolUse("ls"), {});
    // When two commands both give updatedInput, the first in configuration order wins even though
    // it finished last, while contexts are concatenated in that order.
    EXPECT_EQ(outcome.updatedInput, JSONValue::object({ { "n", 1 } }));
    EXPECT_EQ(outcome.additionalContext, (std::vector<std::string> { "a", "b" }));

    // deny outranks ask; among equal verdicts the first wins, with its reason.
    auto verdicts = runner(hooks("PreToolUse", {
        R"(echo '{"hookSpecificOutput":{"permissionDecision":"ask","permissionDecisionReason":"asking"}}')",
        R"(echo '{"decision":"block","reason":"blocked"}')",
        R"(echo '{"hookSpecificOutput":{"permissionDecision":"deny","permissionDecisionReason":"later"}}')",
    }));
    // The top-level "block" counts as deny and comes before the explicit deny, so its reason
    // "blocked" wins; the earlier ask is outranked.
    EXPECT_EQ(verdicts.run(preToolUse("ls"), {}),
        (HookOutcome { .permissionDecision = PermissionBehavior::deny, .permissionReason = "blocked" }));
    auto reasons = runner(hooks("PreToolUse", {
        R"(echo '{"hookSpecificOutput":{"permissionDecision":"deny"}}')",
        R"(echo '{"hookSpecificOutput":{"permissionDecision":"deny","permissionDecisionReason":"why"}}')",
    }));
    // The winning first deny carries no reason, and a later deny's reason is not borrowed.
    EXPECT_EQ(reasons.run(preToolUse("ls"), {}), (HookOutcome { .permissionDecision = PermissionBehavior::deny }));
}

TEST_F(CommandHookRunnerTest, ACommandInSeveralMatchingGroupsRunsOnceWithTheFirstLimit)
{
    // Both groups match Bash and list the same command; it runs once with the first group's
    // one-second limit, which is why runs.txt holds a single line and the warning says 1s.
    auto hook = runner(R"({"PreToolUse":[
        {"matcher":"Bash","hooks":[{"type":"command","command":"echo x >> runs.txt; sleep 30","timeout":1}]},
        {"matcher":"*","hooks":[{"type":"command","command":"echo x >> runs.txt; sleep 30","timeout":100}]}
    ]})");
    EXPECT_EQ(hook.run(preToolUse("ls"), {}),
        (HookOutcome { .warnings = { "hook 'echo x >> runs.txt; sleep 30' timed out after 1s" } }));
    EXPECT_EQ(readText(folder / "runs.txt"), "x\n");
}

TEST_F(CommandHookRunnerTest, StoppingTheCallerStopsTheCommands)
{
    // The stopper busy-waits until the first command has created its marker, so the stop arrives
    // while both commands are sleeping; run must throw instead of waiting the 30 seconds, and the
    // jthread joins when the test ends.
    auto hook = runner(hooks("Stop", { "touch started; sleep 30", "sleep 30" }));
    std::stop_source stop;
    std::jthread stopper([&] {
        while (!fs::exists(folder / "started"))
            std::this_thread::yield();
        stop.request_stop();
    });
    EXPECT_THROW(hook.run(event(HookEvent::stop), stop.get_token()), CancellationError);
}

TEST_F(CommandHookRunnerTest, HooksComeFromTheMergedSettingsOfEveryLayer)
{
    ScratchFolder home;
    // User-level settings sit under the home folder and project-level settings under the project
    // folder; both layers must contribute hooks.
    writeText(home / ".zephra" / "settings.json",
        R"({"hooks":{"Stop":[{"hooks":[{"type":"command","command":"echo user >&2; exit 2"}]}],"Nope":[]}})");
    writeText(folder / ".zephra" / "settings.json",
        R"({"hooks":{"UserPromptSubmit":[{"hooks":[{"type":"command","command":"echo from project"}]}]}})");
    // fromSettings appends to the caller's diagnostics and keeps what is already there.
    std::vector<std::string> diagnostics { "earlier" };
    auto hook = CommandHookRunner::fromSettings(SettingsLoader::load(home.path(), folder.path()), folder.path(), {}, diagnostics);
    ASSERT_TRUE(hook);
    // An unknown event name is reported but does not prevent the runner from being built from the
    // remaining events.
    EXPECT_EQ(diagnostics, (std::vector<std::string> { "earlier", "unknown hook event: Nope" }));
    EXPECT_EQ(hook->run(event(HookEvent::userPromptSubmit, "p"), {}), (HookOutcome { .additionalContext = { "from project" } }));
    EXPECT_EQ(hook->run(event(HookEvent::stop), {}), (HookOutcome { .blocked = true, .blockReason = "user" }));

    // No "hooks" key: no runner at all.
    ScratchFolder empty;
    // Settings without any hooks key yield no runner and add no diagnostic, so the count stays at
    // two.
    EXPECT_FALSE(CommandHookRunner::fromSettings(SettingsLoader::load(empty.path(), empty.path()), empty.path(), {}, diagnostics));
    EXPECT_EQ(diagnostics.size(), 2u);
}
