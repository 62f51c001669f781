#include "ShellTestSupport.h"

#include "ZephraCodeKit/Tooling/ToolContext.h"
#include "ZephraCodeKit/Processes/BackgroundJobs.h"
#include "ZephraCodeKit/Tools/BashOutputTool.h"
#include "ZephraCodeKit/Tools/KillShellTool.h"

#include <gtest/gtest.h>

#include <thread>

using namespace zephra;
using namespace zephra::testing;

namespace {

class BackgroundShellToolsTest : public ::testing::Test {
protected:
    ToolOutput output(const JSONValue& input) { return bashOutput.run(input, context, {}); }
    ToolOutput kill(const JSONValue& input) { return killShell.run(input, context, {}); }

    std::string start(const std::string& script)
    {
        return jobs->start(script, std::nullopt, "/bin/bash", { "-c", script }, scratch.path(), plainEnvironment()).id;
    }

    void waitForEnd(const std::string& id)
    {
        for (int i = 0; i < 1000 && jobs->info(id)->status == BackgroundJobs::Status::running(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    ScratchFolder scratch;
    std::shared_ptr<BackgroundJobs> jobs = std::make_shared<BackgroundJobs>(scratch / "jobs");
    ToolContext context { scratch.path() };
    BashOutputTool bashOutput;
    KillShellTool killShell;
};

} // namespace

TEST_F(BackgroundShellToolsTest, ValidateTheirInput)
{
    const ToolOutput unavailable = ToolOutput::error("Background commands are not available in this session.");
    EXPECT_EQ(output(JSONValue::object({})), unavailable);
    EXPECT_EQ(kill(JSONValue::object({})), unavailable);

    context.background = jobs;
    for (const auto& input : { JSONValue::object({}), JSONValue::object({ { "bash_id", "" } }),
             JSONValue::object({ { "bash_id", 1 } }) })
        EXPECT_EQ(output(input), ToolOutput::error("bash_id is required"));
    for (const auto& input : { JSONValue::object({}), JSONValue::object({ { "shell_id", "" } }) })
        EXPECT_EQ(kill(input), ToolOutput::error("shell_id is required"));
    EXPECT_EQ(output(JSONValue::object({ { "bash_id", "bash_1" }, { "filter", "(" } })),
        ToolOutput::error("The filter is not a valid regular expression: ("));

    EXPECT_EQ(output(JSONValue::object({ { "bash_id", "bash_7" } })),
        ToolOutput::error("No background command with id bash_7. None has been started in this session."));
    start("true");
    start("true");
    EXPECT_EQ(kill(JSONValue::object({ { "shell_id", "nope" } })),
        ToolOutput::error("No background command with id nope. Known ids: bash_1, bash_2."));
}

TEST_F(BackgroundShellToolsTest, ReadsNewOutputWithTheJobsState)
{
    context.background = jobs;
    auto id = start("echo ready; sleep 100");
    std::string first;
    for (int i = 0; i < 500 && first.empty(); ++i) {
        auto read = output(JSONValue::object({ { "bash_id", id } }));
        if (!read.text.starts_with("(no new output)"))
            first = read.text;
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(first, "ready\n\n[bash_1 is still running]");
    EXPECT_EQ(output(JSONValue::object({ { "bash_id", id } })), ToolOutput("(no new output)\n[bash_1 is still running]", false));
    EXPECT_EQ(kill(JSONValue::object({ { "shell_id", id } })), ToolOutput("Background command bash_1 stopped.", false));
    EXPECT_EQ(kill(JSONValue::object({ { "shell_id", id } })), ToolOutput("Background command bash_1 stopped.", false));
    EXPECT_EQ(output(JSONValue::object({ { "bash_id", id } })), ToolOutput("(no new output)\n[bash_1 was stopped]", false));

    auto ended = start("printf 'ok one\\nno\\nok two\\n'; exit 2");
    waitForEnd(ended);
    EXPECT_EQ(output(JSONValue::object({ { "bash_id", ended }, { "filter", "^ok" } })),
        ToolOutput("ok one\nok two\n[bash_2 exited with code 2]", false));
    EXPECT_EQ(kill(JSONValue::object({ { "shell_id", ended } })),
        ToolOutput("Background command bash_2 had already exited with code 2.", false));

    auto large = start("head -c 40000 /dev/zero | tr '\\0' a");
    waitForEnd(large);
    auto page = output(JSONValue::object({ { "bash_id", large }, { "filter", "" } }));
    EXPECT_EQ(page.text, std::string(30000, 'a')
            + "\n[More output is waiting: call BashOutput again to continue.]\n[bash_3 exited with code 0]");
}

TEST_F(BackgroundShellToolsTest, DescribeThemselves)
{
    EXPECT_EQ(bashOutput.name(), "BashOutput");
    EXPECT_TRUE(bashOutput.isReadOnly());
    EXPECT_EQ(killShell.name(), "KillShell");
    EXPECT_FALSE(killShell.isReadOnly());
    EXPECT_EQ(bashOutput.inputSchema()["required"], JSONValue::array({ "bash_id" }));
    EXPECT_EQ(killShell.inputSchema()["required"], JSONValue::array({ "shell_id" }));
}
