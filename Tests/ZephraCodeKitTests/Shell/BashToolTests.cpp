#include "ShellTestSupport.h"

#include "ZephraCodeKit/Tooling/ToolContext.h"
#include "ZephraCodeKit/Processes/BackgroundJobs.h"
#include "ZephraCodeKit/Processes/UserTemporaryFolder.h"
#include "ZephraCodeKit/Sandbox/SandboxConfig.h"
#include "ZephraCodeKit/Sandbox/SandboxPolicy.h"
#include "ZephraCodeKit/Tools/BashTool.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <thread>

#include <sys/stat.h>

using namespace zephra;
using namespace zephra::testing;

namespace {

class BashToolTest : public ::testing::Test {
protected:
    ToolOutput call(const JSONValue& input, std::stop_token token = {}) { return tool.run(input, context, token); }
    ToolOutput bash(const std::string& command) { return call(JSONValue::object({ { "command", command } })); }

    std::shared_ptr<const SandboxPolicy> sandbox(bool network)
    {
        SandboxConfig config;
        config.allowNetwork = network;
        return std::make_shared<const SandboxPolicy>(SandboxPolicy::make(project, home, config, {}));
    }

    ScratchFolder scratch;
    std::filesystem::path project = [this] {
        std::filesystem::create_directories(scratch / "project" / "sub");
        std::filesystem::create_directories(scratch / "home");
        return scratch / "project";
    }();
    std::filesystem::path home = scratch / "home";
    BashTool tool { { { "ZEPHRA_TEST_VALUE", "from the tool" } } };
    ToolContext context { project };
};

} // namespace

TEST_F(BashToolTest, DescribesItself)
{
    EXPECT_EQ(tool.name(), "Bash");
    EXPECT_FALSE(tool.isReadOnly());
    auto schema = tool.inputSchema();
    EXPECT_EQ(schema["required"], JSONValue::array({ "command" }));
    EXPECT_EQ((*schema["properties"])["command"], JSONValue::object({ { "type", "string" } }));
    EXPECT_EQ(*(*(*schema["properties"])["timeout"])["description"], JSONValue("Timeout in milliseconds (max 600000)"));
}

TEST_F(BashToolTest, RequiresACommand)
{
    const JSONValue refused[] = {
        JSONValue::object({}),
        JSONValue::object({ { "command", 3 } }),
        JSONValue::object({ { "command", " \t\u00A0\u2003 " } }),
        JSONValue("echo hi"),
    };
    for (const auto& input : refused)
        EXPECT_EQ(call(input), ToolOutput::error("command is required")) << input.serialized();
    EXPECT_EQ(bash("\n"), ToolOutput("(no output)", false));
}

TEST_F(BashToolTest, EndsTheTextByHowTheCommandEnded)
{
    struct Case {
        JSONValue input;
        ToolOutput output;
    };
    const Case cases[] = {
        { JSONValue::object({ { "command", "echo hi" } }), ToolOutput("hi\n", false) },
        { JSONValue::object({ { "command", "true" } }), ToolOutput("(no output)", false) },
        { JSONValue::object({ { "command", "false" } }), ToolOutput::error("(no output)\nExit code 1") },
        { JSONValue::object({ { "command", "echo out; echo err >&2; exit 4" } }), ToolOutput::error("out\nerr\n\nExit code 4") },
        { JSONValue::object({ { "command", "printf 'a\\377b'" } }), ToolOutput("a\xEF\xBF\xBD" "b", false) },
        { JSONValue::object({ { "command", "sleep 5" }, { "timeout", 1500 } }),
            ToolOutput::error("(no output)\nCommand timed out after 1s and was killed.") },
        { JSONValue::object({ { "command", "sleep 5" }, { "timeout", -5 } }),
            ToolOutput::error("(no output)\nCommand timed out after 0s and was killed.") },
        { JSONValue::object({ { "command", "echo \"$ZEPHRA_TEST_VALUE|$TERM|$PAGER|$GIT_PAGER|$PWD\"" } }),
            ToolOutput("from the tool|dumb|cat|cat|" + project.string() + "\n", false) },
    };
    for (const auto& testCase : cases)
        EXPECT_EQ(call(testCase.input), testCase.output) << testCase.input.serialized();
}

TEST_F(BashToolTest, KeepsTheWorkingFolderBetweenCalls)
{
    EXPECT_EQ(bash("cd sub"), ToolOutput("(no output)", false));
    EXPECT_EQ(bash("pwd"), ToolOutput((project / "sub").string() + "\n", false));
    EXPECT_TRUE(bash("cd /nonexistent-folder").isError);
    EXPECT_EQ(context.shell->currentDirectory(), project / "sub");
    EXPECT_EQ(bash("cd .. && echo moved; exit 3"), ToolOutput::error("moved\n\nExit code 3"));
    EXPECT_EQ(context.shell->currentDirectory(), project);

    std::filesystem::create_directories(project / "it's here");
    EXPECT_FALSE(bash("cd \"it's here\"").isError);
    EXPECT_EQ(context.shell->currentDirectory(), project / "it's here");
}

// The permission of "cd sub && …" was decided for the project's "sub": a
// CDPATH the application inherited must not send the shell elsewhere.
TEST_F(BashToolTest, ARelativeCdIgnoresAnInheritedCDPATH)
{
    std::filesystem::create_directories(scratch / "elsewhere" / "sub");
    const char* before = std::getenv("CDPATH");
    std::optional<std::string> saved = before ? std::optional<std::string>(before) : std::nullopt;
    ::setenv("CDPATH", (scratch / "elsewhere").c_str(), 1);
    auto output = bash("cd sub && pwd; echo \"[$CDPATH]\"");
    if (saved)
        ::setenv("CDPATH", saved->c_str(), 1);
    else
        ::unsetenv("CDPATH");
    EXPECT_EQ(output, ToolOutput((project / "sub").string() + "\n[]\n", false));
    EXPECT_EQ(context.shell->currentDirectory(), project / "sub");
}

TEST_F(BashToolTest, CutsLongOutputAndSavesItPrivately)
{
    EXPECT_EQ(bash("head -c 30000 /dev/zero | tr '\\0' a").text, std::string(30000, 'a'));

    auto cut = bash("head -c 30001 /dev/zero | tr '\\0' a");
    EXPECT_FALSE(cut.isError);
    std::string expectedStart = std::string(30000, 'a') + "\n\n[Output truncated at 30000 characters.]\nFull output saved to: ";
    ASSERT_TRUE(cut.text.starts_with(expectedStart)) << cut.text.substr(30000);
    std::filesystem::path saved = cut.text.substr(expectedStart.size());
    EXPECT_EQ(saved.parent_path(), userTemporaryFolder());
    EXPECT_TRUE(saved.filename().string().starts_with("zephra-bash-"));
    EXPECT_EQ(saved.extension(), ".txt");
    EXPECT_EQ(readText(saved), std::string(30001, 'a'));
    struct stat info {};
    ASSERT_EQ(::stat(saved.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    std::filesystem::remove(saved);

    // `yes` beyond the 64 MiB the runner keeps.
    auto capped = bash("yes | head -c 70000000");
    auto marker = capped.text.find("The first 64 MB of the output were saved (the rest was discarded) to: ");
    ASSERT_NE(marker, std::string::npos);
    std::filesystem::path keptFile = capped.text.substr(marker + 70);
    EXPECT_EQ(std::filesystem::file_size(keptFile), 67108864u);
    std::filesystem::remove(keptFile);
    EXPECT_TRUE(capped.text.starts_with("y\ny\n"));
}

TEST_F(BashToolTest, CancellationStopsTheCommand)
{
    std::stop_source stop;
    std::jthread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        stop.request_stop();
    });
    EXPECT_EQ(call(JSONValue::object({ { "command", "sleep 100" } }), stop.get_token()),
        ToolOutput::error("(no output)\nCommand was cancelled."));
}

TEST_F(BashToolTest, StartsBackgroundJobs)
{
    auto background = JSONValue::object({ { "command", "cd /tmp; sleep 100" }, { "run_in_background", true } });
    EXPECT_EQ(call(background),
        ToolOutput::error("Running commands in the background is not available in this session. Run the command in "
                          "the foreground instead."));

    context.background = std::make_shared<BackgroundJobs>(scratch / "jobs", 1);
    auto started = call(background);
    EXPECT_FALSE(started.isError);
    auto info = context.background->list().at(0);
    EXPECT_EQ(started.text,
        "Started background command bash_1 (pid " + std::to_string(info.pid)
            + "): cd /tmp; sleep 100\nRead its output with BashOutput (bash_id: \"bash_1\") and stop it with KillShell "
              "(shell_id: \"bash_1\"). You will be told when it exits on its own.");
    EXPECT_EQ(context.shell->currentDirectory(), project);
    EXPECT_EQ(call(background),
        ToolOutput::error("Could not start the background command: There are already 1 background commands running. "
                          "Stop one with KillShell first."));
    context.background->shutdown();
}

TEST_F(BashToolTest, RefusesWhenTheSandboxCannotRun)
{
    SandboxPolicy missing = SandboxPolicy::make(project, home, {}, {});
    missing.executable = "/nonexistent/bwrap";
    context.sandbox = std::make_shared<const SandboxPolicy>(missing);
    context.background = std::make_shared<BackgroundJobs>(scratch / "jobs");
    const std::string message = "The sandbox is not available on this system (/nonexistent/bwrap is missing or cannot "
                                "run here), so the command was not run. The user can allow it to run outside the "
                                "sandbox: retry with dangerouslyDisableSandbox set to true.";
    EXPECT_EQ(bash("true"), ToolOutput::error(message));
    EXPECT_EQ(call(JSONValue::object({ { "command", "true" }, { "run_in_background", true } })), ToolOutput::error(message));
    EXPECT_EQ(call(JSONValue::object({ { "command", "echo free" }, { "dangerouslyDisableSandbox", true } })),
        ToolOutput("free\n", false));
}

TEST_F(BashToolTest, RunsSandboxedAndExplainsRefusals)
{
    const std::string hint = "\n\n[sandbox] This command ran in a sandbox: it can write only inside the project and "
                             "temporary folders, cannot read credential folders";
    const std::string advice = ". If it needs more, tell the user why and retry with dangerouslyDisableSandbox set to "
                               "true (the user is asked first).";
    std::string outside = (scratch / "outside.txt").string();
    struct Case {
        bool network;
        JSONValue input;
        ToolOutput output;
    };
    const Case cases[] = {
        { false, JSONValue::object({ { "command", "echo x > " + outside } }),
            ToolOutput::error("/bin/bash: line 2: " + outside + ": Read-only file system\n" + hint + ", and has no network"
                + advice + "\nExit code 1") },
        { true, JSONValue::object({ { "command", "echo x > " + outside } }),
            ToolOutput::error("/bin/bash: line 2: " + outside + ": Read-only file system\n" + hint + advice + "\nExit code 1") },
        { false, JSONValue::object({ { "command", "echo 'Permission denied'" } }), ToolOutput("Permission denied\n", false) },
        { false, JSONValue::object({ { "command", "echo 'Operation not permitted'; exit 1" }, { "dangerouslyDisableSandbox", true } }),
            ToolOutput::error("Operation not permitted\n\nExit code 1") },
        { false, JSONValue::object({ { "command", "echo 'Network is unreachable'; exit 7" } }),
            ToolOutput::error("Network is unreachable\n" + hint + ", and has no network" + advice + "\nExit code 7") },
    };
    for (const auto& testCase : cases) {
        context.sandbox = sandbox(testCase.network);
        EXPECT_EQ(call(testCase.input), testCase.output) << testCase.input.serialized();
    }
    EXPECT_FALSE(std::filesystem::exists(outside));

    // The working folder still travels between sandboxed calls.
    EXPECT_EQ(bash("cd sub && touch made-here"), ToolOutput("(no output)", false));
    EXPECT_EQ(bash("pwd"), ToolOutput((project / "sub").string() + "\n", false));
    EXPECT_TRUE(std::filesystem::exists(project / "sub" / "made-here"));
}

TEST_F(BashToolTest, SandboxesBackgroundJobsToo)
{
    context.sandbox = sandbox(true);
    context.background = std::make_shared<BackgroundJobs>(scratch / "jobs");
    std::string outside = (scratch / "outside.txt").string();
    auto started = call(JSONValue::object(
        { { "command", "mkdir .vscode; echo x > " + outside + "; echo ok > inside.txt" }, { "run_in_background", true } }));
    ASSERT_FALSE(started.isError) << started.text;
    for (int i = 0; i < 500 && context.background->takeNotifications().empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(std::filesystem::exists(outside));
    EXPECT_FALSE(std::filesystem::exists(project / ".vscode"));
    EXPECT_EQ(readText(project / "inside.txt"), "ok\n");
}
