/*
 * Tests for CLIArguments::parse, which turns an argument list into a CLIAction (Run with
 * CLIOptions, MCP, Skills, Help or Version) or throws CLIError. runOptions expects a Run and
 * returns its options. errorOf returns the error text. The cases cover exact usage messages,
 * subcommands, the accepted option forms and how each provider resolves its key variable and base
 * URL.
 */
#include "zephra-code/CLIArguments.h"

#include "ZephraCodeKit/Providers/OpenAICompatibleProvider.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace zephra;

namespace {

// When parsing gives another action, the failure is recorded and default options are returned so
// the caller's checks still run.
CLIOptions runOptions(const std::vector<std::string>& arguments)
{
    CLIAction action = CLIArguments::parse(arguments);
    const auto* run = std::get_if<CLIAction::Run>(&action.value);
    if (!run) {
        ADD_FAILURE() << "not a run action";
        return {};
    }
    return run->options;
}

// Only CLIError is caught; any other exception escapes the test. The "(no error)" marker then
// shows in the mismatch when parsing succeeded.
std::string errorOf(const std::vector<std::string>& arguments)
{
    try {
        CLIArguments::parse(arguments);
    } catch (const CLIError& error) {
        return error.message();
    }
    return "(no error)";
}

} // namespace

TEST(CLIArgumentsTests, UsageErrorsCarryTheirExactMessages)
{
    // The order in which the error lists the permission modes. The match is case-sensitive, so
    // "Plan" is rejected.
    const std::string modes = "default, acceptEdits, plan, dontAsk, bypassPermissions, auto";
    struct Case {
        std::vector<std::string> arguments;
        std::string message;
    };
    const Case cases[] = {
        { { "skills", "list", "extra" }, "unknown skills command; use 'skills list'" },
        { { "skills", "show" }, "unknown skills command; use 'skills list'" },
        { { "-p" }, "-p needs a value" },
        { { "--model" }, "--model needs a value" },
        { { "--permission-mode", "Plan" }, "invalid --permission-mode 'Plan'; use " + modes },
        { { "--permission-mode=" }, "invalid --permission-mode ''; use " + modes },
        { { "--max-turns", "0" }, "--max-turns needs a positive integer, got '0'" },
        { { "--max-turns", "-3" }, "--max-turns needs a positive integer, got '-3'" },
        { { "--max-turns", "x" }, "--max-turns needs a positive integer, got 'x'" },
        { { "--max-turns", " 5" }, "--max-turns needs a positive integer, got ' 5'" },
        { { "--max-turns", "99999999999999999999" }, "--max-turns needs a positive integer, got '99999999999999999999'" },
        { { "--provider", "OpenRouter" },
            "unknown --provider 'OpenRouter'; use anthropic, openrouter, openai-compatible or zephra" },
        { { "--verbose" }, "unknown option '--verbose'. Try --help." },
        { { "--verbose=yes" }, "unknown option '--verbose=yes'. Try --help." },
        { { "-p=hello" }, "unknown option '-p=hello'. Try --help." },
        { { "-" }, "unknown option '-'. Try --help." },
        { { "--", "hello" }, "unknown option '--'. Try --help." },
        { { "--bogus", "--help" }, "unknown option '--bogus'. Try --help." },
        { { "--provider", "openrouter" }, "--model is required with --provider openrouter (model names differ per provider)" },
        { { "--provider", "zephra", "--model", "m" }, "--base-url is required with --provider zephra" },
        { { "--provider", "openai-compatible", "--model", "m" }, "--base-url is required with --provider openai-compatible" },
        { { "--resume", "abc", "--continue" }, "--resume and --continue cannot be used together" },
        // The post-checks run only after the whole list was read.
        { { "--resume", "abc", "--continue", "--nope" }, "unknown option '--nope'. Try --help." },
        { { "mcp", "list", "x" }, "'mcp list' takes no arguments" },
        { { "mcp", "login" }, "'mcp login' needs exactly one server name, as in: zephra-code mcp login notion" },
        { { "mcp", "logout", "a", "b" }, "'mcp logout' needs exactly one server name, as in: zephra-code mcp logout notion" },
        { { "mcp", "add" }, "unknown mcp command 'add'; use list, login or logout" },
    };
    // Each argument is labelled in brackets so empty or spaced ones show in a failure, for example
    // "[--permission-mode=]".
    for (const Case& c : cases) {
        std::ostringstream name;
        for (const auto& argument : c.arguments)
            name << "[" << argument << "]";
        EXPECT_EQ(errorOf(c.arguments), c.message) << name.str();
    }
}

TEST(CLIArgumentsTests, SubcommandsAndImmediateActions)
{
    using Action = CLIAction;
    struct Case {
        std::vector<std::string> arguments;
        Action action;
    };
    // "mcp" alone means list and "skills" alone means Skills. "--help=whatever" is still Help.
    // Help or Version returns at once, so later unknown options are not read and the provider's
    // model check does not run.
    const Case cases[] = {
        { { "mcp" }, { Action::MCP { { MCPCommand::List {} } } } },
        { { "mcp", "list" }, { Action::MCP { { MCPCommand::List {} } } } },
        { { "mcp", "login", "notion" }, { Action::MCP { { MCPCommand::Login { "notion" } } } } },
        { { "mcp", "logout", "notion" }, { Action::MCP { { MCPCommand::Logout { "notion" } } } } },
        // Nothing after "mcp" is read as an option.
        { { "mcp", "login", "--help" }, { Action::MCP { { MCPCommand::Login { "--help" } } } } },
        { { "skills" }, { Action::Skills {} } },
        { { "skills", "list" }, { Action::Skills {} } },
        { { "-h" }, { Action::Help {} } },
        { { "--help=whatever" }, { Action::Help {} } },
        { { "--help", "--bogus" }, { Action::Help {} } },
        { { "--provider", "openrouter", "--version" }, { Action::Version {} } },
    };
    for (const Case& c : cases)
        EXPECT_EQ(CLIArguments::parse(c.arguments), c.action) << c.arguments.front();
}

TEST(CLIArgumentsTests, RunOptions)
{
    // No arguments give default options, with anthropic as the provider.
    EXPECT_EQ(runOptions({}), CLIOptions {});
    EXPECT_EQ(runOptions({}).provider, CLIProvider::anthropic);

    // Subcommand words elsewhere are free words.
    EXPECT_EQ(runOptions({ "fix", "mcp", "list" }).prompt, "fix mcp list");
    // The print value always comes first.
    EXPECT_EQ(runOptions({ "-p", "a", "b" }).prompt, "a b");
    EXPECT_EQ(runOptions({ "b", "-p", "a" }).prompt, "a b");
    EXPECT_EQ(runOptions({ "-p", "first", "--print", "second" }).prompt, "second");
    // A print value is taken whatever it looks like.
    CLIOptions printed = runOptions({ "-p", "--model" });
    EXPECT_TRUE(printed.printMode);
    EXPECT_EQ(printed.prompt, "--model");
    EXPECT_EQ(printed.model, std::nullopt);
    // An empty inline print value turns print mode on but leaves the prompt unset.
    CLIOptions empty = runOptions({ "--print=" });
    EXPECT_TRUE(empty.printMode);
    EXPECT_EQ(empty.prompt, std::nullopt);

    // Inline values on the flags "--continue=ignored" and "--trust=x" are ignored, and the flags
    // still turn on.
    CLIOptions all = runOptions({ "--model=opus", "--permission-mode", "acceptEdits", "--trust",
        "--max-turns", "+5", "--api-key-env", "MY_KEY", "--continue=ignored", "--trust=x", "--continue" });
    EXPECT_EQ(all.model, "opus");
    EXPECT_EQ(all.permissionMode, PermissionMode::acceptEdits);
    EXPECT_TRUE(all.continueLatest);
    EXPECT_TRUE(all.trustProject);
    EXPECT_EQ(all.maxTurns, 5);
    EXPECT_EQ(all.resolvedAPIKeyVariable(), "MY_KEY");
    EXPECT_EQ(all.resolvedBaseURL(), std::nullopt);
    EXPECT_EQ(runOptions({ "--max-turns", "9223372036854775807" }).maxTurns, INT64_MAX);
    EXPECT_EQ(runOptions({ "--model", "a", "--model", "b" }).model, "b");
    // The later --resume wins over the earlier empty inline one.
    EXPECT_EQ(runOptions({ "--resume=", "--resume", "s1" }).resumeSessionID, "s1");
}

TEST(CLIArgumentsTests, ProvidersResolveTheirKeyVariableAndBaseURL)
{
    // An empty inline model is a model, so the check passes.
    CLIOptions router = runOptions({ "--provider", "openrouter", "--model=" });
    EXPECT_EQ(router.model, "");
    EXPECT_EQ(router.resolvedAPIKeyVariable(), "OPENROUTER_API_KEY");
    EXPECT_EQ(router.resolvedBaseURL(), "https://openrouter.ai/api/v1");
    // The parser's copy of the endpoint is the provider's.
    EXPECT_EQ(router.resolvedBaseURL(), OpenAICompatibleProvider::openRouterBaseURL().text());

    CLIOptions gateway = runOptions({ "--provider=zephra", "--model", "m", "--base-url", "https://zephra.test" });
    EXPECT_EQ(gateway.provider, CLIProvider::zephra);
    EXPECT_EQ(gateway.resolvedAPIKeyVariable(), "ZEPHRA_ACCESS_TOKEN");
    EXPECT_EQ(gateway.resolvedBaseURL(), "https://zephra.test");
    // An explicit empty --api-key-env replaces the provider's default variable instead of falling
    // back to it.
    EXPECT_EQ(runOptions({ "--provider=zephra", "--model", "m", "--base-url", "u", "--api-key-env=" })
                  .resolvedAPIKeyVariable(),
        "");

    // The base URL is kept as given, with no check that it is a URL.
    CLIOptions local = runOptions({ "--provider", "openai-compatible", "--model", "llama", "--base-url", "not a url" });
    EXPECT_EQ(local.resolvedAPIKeyVariable(), "OPENAI_API_KEY");
    EXPECT_EQ(local.resolvedBaseURL(), "not a url");
    EXPECT_EQ(runOptions({}).resolvedAPIKeyVariable(), "ANTHROPIC_API_KEY");

    // Each provider's text form parses back to the same provider. Parsing is case-sensitive, so
    // "Anthropic" is not a provider.
    for (CLIProvider provider :
        { CLIProvider::anthropic, CLIProvider::openRouter, CLIProvider::openAICompatible, CLIProvider::zephra })
        EXPECT_EQ(cliProviderFromText(toText(provider)), provider);
    EXPECT_EQ(cliProviderFromText("Anthropic"), std::nullopt);
}

TEST(CLIArgumentsTests, HelpTextHasItsTwentyFiveLines)
{
    std::string_view help = CLIArguments::helpText;
    // 24 newlines and no trailing one make 25 lines.
    EXPECT_EQ(std::count(help.begin(), help.end(), '\n'), 24);
    EXPECT_NE(help.back(), '\n');
    EXPECT_TRUE(help.starts_with("zephra-code — native coding agent for Linux\n\nUsage:\n"));
    EXPECT_TRUE(help.ends_with("\n      --version                 show the version"));
    EXPECT_EQ(CLIArguments::version, "0.1.0");
}
