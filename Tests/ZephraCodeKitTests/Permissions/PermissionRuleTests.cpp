#include "ZephraCodeKit/Permissions/PermissionRule.h"

#include <gtest/gtest.h>

using namespace zephra;

namespace {

ToolCall call(std::string tool, std::optional<std::string> primary = std::nullopt)
{
    return { std::move(tool), std::move(primary), false };
}

PermissionRule rule(std::string_view text)
{
    auto parsed = PermissionRule::parse(text);
    EXPECT_TRUE(parsed) << text;
    return parsed.value_or(PermissionRule {});
}

} // namespace

TEST(PermissionRuleParsing, ReadsToolAndSpecifier)
{
    struct Case {
        std::string_view text;
        std::string tool;
        std::optional<std::string> specifier;
    };
    const Case cases[] = {
        { "Bash", "Bash", std::nullopt },
        { " \n Bash(npm test) \t", "Bash", "npm test" },
        { "Bash()", "Bash", "" },
        { "Bash(echo (a) b)", "Bash", "echo (a) b" },
        { "Bash (ls)", "Bash ", "ls" },
        { "mcp__github__*", "mcp__github__*", std::nullopt },
        { "Read(//etc/**)", "Read", "//etc/**" },
    };
    for (const auto& c : cases) {
        auto parsed = PermissionRule::parse(c.text);
        ASSERT_TRUE(parsed) << c.text;
        EXPECT_EQ(parsed->tool, c.tool) << c.text;
        EXPECT_EQ(parsed->specifier, c.specifier) << c.text;
    }
}

TEST(PermissionRuleParsing, RejectsWhatIsNoRule)
{
    for (auto text : { "", "   \n", "Bash(", "Bash(ls", "(ls)", "Bash(ls) x" })
        EXPECT_FALSE(PermissionRule::parse(text)) << "'" << text << "'";
}

TEST(PermissionRuleParsing, TextRoundTrips)
{
    for (auto text : { "Bash", "Bash(npm test)", "WebFetch(domain:*.example.com)", "Bash()" })
        EXPECT_EQ(rule(text).text(), text);
}

TEST(PermissionRuleMatching, ToolNamesAndMCPServerPatterns)
{
    struct Case {
        std::string_view rule;
        std::string_view tool;
        bool matches;
    };
    const Case cases[] = {
        { "Bash", "Bash", true },
        { "Bash", "bash", false },
        { "mcp__github", "mcp__github__create_issue", true },
        { "mcp__github", "mcp__githubber__x", false },
        { "mcp__github", "mcp__github", true },
        { "mcp__github__*", "mcp__github__list", true },
        { "mcp__github__*", "mcp__gitlab__list", false },
        { "mcp__*", "mcp__anything__x", true },
        { "mcp__github__list", "mcp__github__list", true },
        { "mcp__github__list", "mcp__github__list_all", false },
        { "Bash (ls)", "Bash", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(rule(c.rule).toolMatches(c.tool), c.matches) << c.rule << " vs " << c.tool;
}

TEST(PermissionRuleMatching, CommandPatterns)
{
    struct Case {
        std::string_view pattern;
        std::string_view text;
        bool matches;
    };
    const Case cases[] = {
        { "npm test", "npm test", true },
        { "npm test", "npm test --watch", false },
        { "npm test:*", "npm test", true },
        { "npm test:*", "npm test --watch", true },
        { "npm test:*", "npm tests", false },
        { "npm test *", "npm test -- -x", true },
        { "npm t*", "npm tests", true },
        { "*", "anything at all", true },
        { "git *:*", "git log -1", true },
        { "a.b", "aXb", false },
        { "a?b", "axb", false },
        { "a?b", "a?b", true },
        { "echo *", "echo one\ntwo", true },
        { "", "", true },
        { "", "x", false },
        { "ls:*", "ls\n-la", false },
        { "rm -rf build", "rm -rf build/../..", false },
        { "ação *", "ação x", true },
        { "git * --force *", "git push --force origin", true },
        { "git * --force *", "git push --force", true },
        { "git * --force *", "git push --forced", false },
        { "git * --force", "git a --force b --force", true },
        { "a*b*c:*", "axxbyyc zz", true },
        { "a*b*c:*", "axxbyycz", false },
        { " *", " x", true },
        { " *", "x", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(PermissionRule::wildcardMatch(c.pattern, c.text), c.matches) << c.pattern << " vs " << c.text;
}

TEST(PermissionRuleMatching, LongCommandsAgainstSeveralStars)
{
    // 100 KB of words with no "--force": trying the prefix form at every
    // space made this take seconds; a right answer here is one pass.
    std::string command = "git";
    while (command.size() < 100'000)
        command += " push";
    EXPECT_FALSE(PermissionRule::wildcardMatch("git * --force *", command));
    EXPECT_TRUE(PermissionRule::wildcardMatch("git * --force *", command + " --force x"));
    EXPECT_TRUE(PermissionRule::wildcardMatch("git *", command));
    EXPECT_FALSE(PermissionRule::wildcardMatch("git * push x *", command));
}

TEST(PermissionRuleMatching, WebDomains)
{
    struct Case {
        std::string_view specifier;
        std::string_view url;
        bool matches;
    };
    const Case cases[] = {
        { "domain:example.com", "https://EXAMPLE.com/x", true },
        { "domain:Example.COM", "https://example.com", true },
        { "domain:example.com", "https://api.example.com", false },
        { "domain:*.example.com", "https://a.b.example.com/", true },
        { "domain:*.example.com", "https://example.com/", false },
        { "domain:*", "http://localhost:8080/", true },
        { "domain:*", "not a url", false },
        { "example.com", "https://example.com", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(PermissionRule::domainMatches(c.specifier, c.url), c.matches) << c.specifier << " vs " << c.url;
}

TEST(PermissionRuleMatching, RulesAgainstCalls)
{
    EXPECT_TRUE(rule("Read").matches(call("Read", "/etc/passwd")));
    EXPECT_FALSE(rule("Read(src/**)").matches(call("Read", "src/a")));
    EXPECT_TRUE(rule("Read(*)").matches(call("Read")));
    EXPECT_TRUE(rule("WebFetch").matches(call("WebFetch", "not a url")));
    EXPECT_TRUE(rule("WebFetch(*)").matches(call("WebFetch", "not a url")));
    EXPECT_FALSE(rule("WebFetch(domain:*)").matches(call("WebFetch", "not a url")));
    EXPECT_FALSE(rule("WebFetch(domain:x.com)").matches(call("WebFetch")));
    EXPECT_TRUE(rule("Bash(ls:*)").matches(call("Bash", "  ls -la\t")));
    EXPECT_TRUE(rule("mcp__db__query(select:*)").matches(call("mcp__db__query", "select 1")));
    EXPECT_FALSE(rule("mcp__db__query(select:*)").matches(call("mcp__db__query", "delete")));
}
