// The program itself, run as a user runs it.
#include "ProgramRun.h"
#include "zephra-code/CLIArguments.h"

#include <gtest/gtest.h>

using namespace zephra;
using namespace zephra::testing;

namespace {

std::map<std::string, std::string> homeEnvironment(const ScratchFolder& scratch)
{
    return { { "HOME", (scratch / "home").string() }, { "XDG_DATA_HOME", (scratch / "xdg").string() } };
}

} // namespace

TEST(ProgramTests, HelpVersionAndUsageErrors)
{
    ScratchFolder scratch;
    auto environment = homeEnvironment(scratch);

    ProgramResult help = runZephraCode({ "--help" }, environment, scratch.path());
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out, std::string(CLIArguments::helpText) + "\n");
    ProgramResult version = runZephraCode({ "--model", "x", "--version" }, environment, scratch.path());
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "0.1.0\n");

    struct Case {
        std::vector<std::string> arguments;
        std::string message;
    };
    const Case cases[] = {
        { { "--frobnicate" }, "unknown option '--frobnicate'. Try --help." },
        { { "-p" }, "-p needs a value" },
        { { "--provider", "openrouter", "-p", "hi" }, "--model is required with --provider openrouter (model names differ per provider)" },
        { { "mcp", "login" }, "'mcp login' needs exactly one server name, as in: zephra-code mcp login notion" },
    };
    for (const Case& c : cases) {
        ProgramResult result = runZephraCode(c.arguments, environment, scratch.path());
        EXPECT_EQ(result.status, 2) << c.message;
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "zephra-code: " + c.message + "\n");
    }
}

TEST(ProgramTests, MCPListReadsTheUserSettings)
{
    ScratchFolder scratch;
    auto environment = homeEnvironment(scratch);
    ProgramResult empty = runZephraCode({ "mcp", "list" }, environment, scratch.path());
    EXPECT_EQ(empty.status, 0);
    EXPECT_EQ(empty.out, "No MCP servers configured. Add them under \"mcpServers\" in ~/.zephra/settings.json.\n");

    writeText(scratch / "home/.zephra/settings.json",
        R"({"mcpServers": {"fs": {"command": "${TOOL_RUNNER}", "args": ["-y", "server"]}}})");
    environment["TOOL_RUNNER"] = "npx";
    ProgramResult listed = runZephraCode({ "mcp" }, environment, scratch.path());
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(listed.out, "fs              stdio  local command: npx\n");

    ProgramResult local = runZephraCode({ "mcp", "logout", "fs" }, environment, scratch.path());
    EXPECT_EQ(local.status, 1);
    EXPECT_EQ(local.out, "'fs' is a local server and does not use login.\n");
}

TEST(ProgramTests, SkillsListShowsTheUsersSkills)
{
    ScratchFolder scratch;
    writeText(scratch / "home/.zephra/skills/release-notes/SKILL.md",
        "---\nname: release-notes\ndescription: Writes the release notes from the git log\n---\nSteps.\n");
    ProgramResult result = runZephraCode({ "skills" }, homeEnvironment(scratch), scratch.path());
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find("  release-notes — Writes the release notes from the git log\n"), std::string::npos)
        << result.out;
}
