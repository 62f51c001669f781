#include "ShellTestSupport.h"

#include "ZephraCodeKit/Tooling/ToolContext.h"
#include "ZephraCodeKit/Tools/ReadTerminalTool.h"
#include "ZephraCodeKit/Tools/RunInTerminalTool.h"
#include "ZephraCodeKit/Tools/TerminalCommand.h"
#include "ZephraCodeKit/Tooling/TerminalControlling.h"

#include <gtest/gtest.h>

using namespace zephra;

namespace {

// Records what the tools ask and answers as told.
class FakeTerminal : public TerminalControlling {
public:
    struct RunCall {
        std::string command;
        std::optional<int> tab;
        bool watched;
    };

    TerminalRunReceipt run(const std::string& command, std::optional<int> tab, bool watched, std::stop_token) override
    {
        runs.push_back({ command, tab, watched });
        return receipt;
    }
    std::optional<TerminalReadout> read(std::optional<int> tab, int maxLines, std::stop_token) override
    {
        reads.emplace_back(tab, maxLines);
        return readout;
    }
    std::vector<std::string> takeFinishedNotices() override { return {}; }

    TerminalRunReceipt receipt { 1, "1:next", true, std::nullopt };
    std::optional<TerminalReadout> readout = TerminalReadout { 2, "idle at the prompt", "$ ls\nfile", false };
    std::vector<RunCall> runs;
    std::vector<std::pair<std::optional<int>, int>> reads;
};

class TerminalToolsTest : public ::testing::Test {
protected:
    ToolOutput runTool(const JSONValue& input) { return runInTerminal.run(input, context, {}); }
    ToolOutput readTool(const JSONValue& input) { return readTerminal.run(input, context, {}); }

    std::shared_ptr<FakeTerminal> terminal = std::make_shared<FakeTerminal>();
    ToolContext context { "/" };
    RunInTerminalTool runInTerminal;
    ReadTerminalTool readTerminal;
};

} // namespace

TEST(TerminalCommand, RefusesControlCharactersButNewlinesAndTabs)
{
    struct Case {
        std::string command;
        std::optional<std::string> code;
    };
    const Case cases[] = {
        { "echo \x1B[31m", "001B" },
        { "echo a\rb", "000D" },
        { "echo \x7F", "007F" },
        { "echo \u0085", "0085" },
        { "echo \u00A0ok", std::nullopt },
        { "make\n\tmake install", std::nullopt },
    };
    for (const auto& testCase : cases) {
        auto problem = TerminalCommand::controlProblem(testCase.command);
        if (testCase.code)
            EXPECT_EQ(problem, "The command contains a control character (U+" + *testCase.code
                    + "); only newlines and tabs are allowed.");
        else
            EXPECT_EQ(problem, std::nullopt) << testCase.command;
    }
}

TEST_F(TerminalToolsTest, AnswerWithoutATerminal)
{
    const auto missing = ToolOutput::error("The terminal panel is not available in this session.");
    EXPECT_EQ(runTool(JSONValue::object({ { "command", "ls" } })), missing);
    EXPECT_EQ(readTool(JSONValue::object({})), missing);
}

TEST_F(TerminalToolsTest, RunsTrimmedCommandsInTheChosenTab)
{
    context.terminal = terminal;
    struct Case {
        JSONValue input;
        ToolOutput output;
    };
    const Case cases[] = {
        { JSONValue::object({ { "command", "  npm test \n" } }),
            ToolOutput("Started in terminal tab 1. You will be notified when it finishes.", false) },
        { JSONValue::object({ { "command", "make" }, { "tab", 2.7 } }),
            ToolOutput("Started in terminal tab 1. You will be notified when it finishes.", false) },
        { JSONValue::object({ { "command", "make" }, { "tab", "2" } }),
            ToolOutput("Started in terminal tab 1. You will be notified when it finishes.", false) },
        { JSONValue::object({ { "command", " \n " } }), ToolOutput::error("`command` is empty.") },
        { JSONValue::object({ { "command", 5 } }), ToolOutput::error("`command` is empty.") },
        { JSONValue::object({}), ToolOutput::error("`command` is empty.") },
        { JSONValue::object({ { "command", "printf '\x1B'" } }),
            ToolOutput::error("The command contains a control character (U+001B); only newlines and tabs are allowed.") },
    };
    for (const auto& testCase : cases)
        EXPECT_EQ(runTool(testCase.input), testCase.output) << testCase.input.serialized();
    ASSERT_EQ(terminal->runs.size(), 3u);
    EXPECT_EQ(terminal->runs[0].command, "npm test");
    EXPECT_EQ(terminal->runs[0].tab, std::nullopt);
    EXPECT_TRUE(terminal->runs[0].watched);
    EXPECT_EQ(terminal->runs[1].tab, 3);
    EXPECT_EQ(terminal->runs[2].tab, std::nullopt);

    terminal->receipt = { 4, std::nullopt, false, std::nullopt };
    EXPECT_EQ(runTool(JSONValue::object({ { "command", "ls" } })),
        ToolOutput("Started in terminal tab 4. This tab's shell has no integration: the end of the command will not be "
                   "detected. Use ReadTerminal to check it.",
            false));
    terminal->receipt = { 2, std::nullopt, true, "Tab 2 is still running a command; use another tab or omit `tab`." };
    EXPECT_EQ(runTool(JSONValue::object({ { "command", "ls" }, { "tab", 2 } })),
        ToolOutput::error("Tab 2 is still running a command; use another tab or omit `tab`."));
}

TEST_F(TerminalToolsTest, ReadsTheEndOfATab)
{
    context.terminal = terminal;
    EXPECT_EQ(readTool(JSONValue::object({})),
        ToolOutput("Terminal tab 2, idle at the prompt:\n<terminal_output>\n$ ls\nfile\n</terminal_output>", false));
    terminal->readout = TerminalReadout { 1, "running a command", "", true };
    EXPECT_EQ(readTool(JSONValue::object({ { "lines", 50 }, { "tab", 1 } })),
        ToolOutput("Terminal tab 1, running a command (only the last 50 lines):\n<terminal_output>\n\n</terminal_output>",
            false));
    readTool(JSONValue::object({ { "lines", 0 } }));
    readTool(JSONValue::object({ { "lines", 5000 } }));
    readTool(JSONValue::object({ { "lines", "9" } }));
    std::vector<std::pair<std::optional<int>, int>> expected { { std::nullopt, 200 }, { 1, 50 }, { std::nullopt, 1 },
        { std::nullopt, 2000 }, { std::nullopt, 200 } };
    EXPECT_EQ(terminal->reads, expected);

    terminal->readout.reset();
    EXPECT_EQ(readTool(JSONValue::object({ { "tab", 9 } })), ToolOutput::error("There is no such terminal tab."));
}

TEST_F(TerminalToolsTest, DescribeThemselves)
{
    EXPECT_EQ(runInTerminal.name(), "RunInTerminal");
    EXPECT_FALSE(runInTerminal.isReadOnly());
    EXPECT_EQ(readTerminal.name(), "ReadTerminal");
    EXPECT_TRUE(readTerminal.isReadOnly());
    EXPECT_EQ(runInTerminal.inputSchema()["required"], JSONValue::array({ "command" }));
    EXPECT_EQ(readTerminal.inputSchema()["required"], std::nullopt);
    EXPECT_EQ((*runInTerminal.inputSchema()["properties"])["tab"]->find("type")->stringValue(), "integer");
    EXPECT_EQ((*readTerminal.inputSchema()["properties"])["lines"]->find("description")->stringValue(),
        "How many lines from the end (default 200, max 2000).");
}
