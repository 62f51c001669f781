/*
 * Checks how HookConfig::parse turns a settings "hooks" value into per-event matcher groups plus
 * human-readable diagnostics, and how HookMatcher::matches compares a group's matcher to a tool
 * name. Parsing keeps going past faults: each bad event, entry, hook or timeout is dropped or
 * defaulted with a diagnostic, while the valid parts survive in file order. The matcher tests pin
 * whole-name, case-sensitive matching and the fallback to exact comparison when a pattern will not
 * compile.
 */
#include "ZephraCodeKit/Hooks/HookConfig.h"

#include <gtest/gtest.h>

using namespace zephra;

namespace {

// Parses text first so each test can write its configuration as a JSON literal.
HookConfig::Parsed parse(std::string_view json) { return HookConfig::parse(JSONValue::parse(json)); }

}

TEST(HookConfigTest, AValueThatIsNotAnObjectGivesOneDiagnosticAndNoHooks)
{
    // A top-level array yields an empty config and exactly one diagnostic; an empty object yields
    // neither.
    auto parsed = parse(R"([{"PreToolUse":[]}])");
    EXPECT_EQ(parsed.config, HookConfig {});
    EXPECT_EQ(parsed.diagnostics, std::vector<std::string> { "hooks must be an object" });
    parsed = parse("{}");
    EXPECT_TRUE(parsed.config.events.empty());
    EXPECT_TRUE(parsed.diagnostics.empty());
}

TEST(HookConfigTest, GroupsOfAnEventInFileOrder)
{
    // The numeric matcher 7 is treated as no matcher without a diagnostic, the unknown key "extra"
    // is ignored, and an omitted timeout defaults to 60 seconds.
    auto parsed = parse(R"({"PreToolUse":[
        {"matcher":"Bash|Write","hooks":[{"type":"command","command":"./check.sh","timeout":30}]},
        {"matcher":7,"hooks":[{"type":"command","command":"a"},{"type":"command","command":"b","extra":1}]}
    ]})");
    EXPECT_TRUE(parsed.diagnostics.empty());
    EXPECT_EQ(parsed.config.groups(HookEvent::preToolUse),
        (std::vector<HookMatcherGroup> {
            { "Bash|Write", { { "./check.sh", 30 } } },
            { std::nullopt, { { "a", 60 }, { "b", 60 } } },
        }));
    EXPECT_TRUE(parsed.config.groups(HookEvent::stop).empty());
}

TEST(HookConfigTest, EventsInCodePointOrderOfTheirNames)
{
    // Diagnostics follow code point order of event names, so uppercase names sort before
    // "notification"; SessionStart is recognised but dropped, leaving Stop as the only event, kept
    // even though its group has no hooks.
    auto parsed = parse(R"({"notification":[],"Stop":[{"hooks":[]}],"SessionStart":[{"hooks":[]}],"PostToolUse":5})");
    EXPECT_EQ(parsed.diagnostics,
        (std::vector<std::string> { "hooks.PostToolUse must be an array",
            "hook event SessionStart is not supported yet; its hooks will not run", "unknown hook event: notification" }));
    EXPECT_EQ(parsed.config.events.size(), 1u);
    EXPECT_EQ(parsed.config.groups(HookEvent::stop), (std::vector<HookMatcherGroup> { { std::nullopt, {} } }));
}

TEST(HookConfigTest, FaultyEntriesAndHooksAreDroppedWithADiagnosticEach)
{
    // A number, a missing hooks key and a hooks object each give the same entry message; a
    // rejected hook is named by its type, or by "?" when the type is missing or not a string or
    // the hook is not an object; a group whose hooks were all rejected survives with an empty
    // list.
    auto parsed = parse(R"({"Stop":[
        5,
        {"matcher":"x"},
        {"hooks":{}},
        {"hooks":[
            {"type":"prompt","command":"p"},
            {"command":"no type"},
            {"type":"command"},
            {"type":"command","command":3},
            "not an object",
            {"type":7,"command":"t"},
            {"type":"command","command":"kept"}
        ]},
        {"matcher":"only rejected","hooks":[{"type":"agent"}]}
    ]})");
    EXPECT_EQ(parsed.diagnostics,
        (std::vector<std::string> {
            "hooks.Stop: each entry needs a 'hooks' array",
            "hooks.Stop: each entry needs a 'hooks' array",
            "hooks.Stop: each entry needs a 'hooks' array",
            "hooks.Stop: unsupported or incomplete hook prompt",
            "hooks.Stop: unsupported or incomplete hook ?",
            "hooks.Stop: unsupported or incomplete hook command",
            "hooks.Stop: unsupported or incomplete hook command",
            "hooks.Stop: unsupported or incomplete hook ?",
            "hooks.Stop: unsupported or incomplete hook ?",
            "hooks.Stop: unsupported or incomplete hook agent",
        }));
    EXPECT_EQ(parsed.config.groups(HookEvent::stop),
        (std::vector<HookMatcherGroup> { { std::nullopt, { { "kept", 60 } } }, { "only rejected", {} } }));
}

TEST(HookConfigTest, TimeoutsAreRoundedAndThoseBelowOneSecondFallBackToSixty)
{
    struct Case {
        std::string timeout;
        std::int64_t seconds;
        std::optional<std::string> diagnostic;
    };
    // Halves round away from zero (1.5 gives 2, -0.5 gives -1); any result below 1 falls back to
    // 60 with a diagnostic showing the rounded value, while non-numbers and 1e300 fall back to 60
    // silently.
    for (const auto& [timeout, seconds, diagnostic] : std::vector<Case> {
             { "1", 1, std::nullopt },
             { "1.5", 2, std::nullopt },
             { "2.49", 2, std::nullopt },
             { "0", 60, "hooks.UserPromptSubmit: timeout must be at least 1 second (got 0); using 60" },
             { "0.4", 60, "hooks.UserPromptSubmit: timeout must be at least 1 second (got 0); using 60" },
             { "-5", 60, "hooks.UserPromptSubmit: timeout must be at least 1 second (got -5); using 60" },
             { "-0.5", 60, "hooks.UserPromptSubmit: timeout must be at least 1 second (got -1); using 60" },
             { "\"30\"", 60, std::nullopt },
             { "true", 60, std::nullopt },
             { "null", 60, std::nullopt },
             { "1e300", 60, std::nullopt },
         }) {
        // The timeout text is spliced in raw, so each case can supply a number, a quoted string, a
        // boolean or null.
        auto parsed = parse(R"({"UserPromptSubmit":[{"hooks":[{"type":"command","command":"c","timeout":)" + timeout + "}]}]}");
        ASSERT_EQ(parsed.config.groups(HookEvent::userPromptSubmit).size(), 1u) << timeout;
        EXPECT_EQ(parsed.config.groups(HookEvent::userPromptSubmit)[0].hooks, (std::vector<HookCommand> { { "c", seconds } }))
            << timeout;
        EXPECT_EQ(parsed.diagnostics, diagnostic ? std::vector<std::string> { *diagnostic } : std::vector<std::string> {})
            << timeout;
    }
}

TEST(HookMatcherTest, WholeNamesCaseSensitiveWithExactComparisonForBadPatterns)
{
    struct Case {
        std::optional<std::string> matcher;
        std::string tool;
        bool matches;
    };
    // No matcher, an empty one and "*" match every tool; any other pattern must cover the whole
    // name, case-sensitively, so "Bas" misses Bash; patterns that fail to compile, like "(" and
    // "[a-", are compared as plain text; a trailing line terminator in the tool name prevents a
    // match.
    for (const auto& [matcher, tool, matches] : std::vector<Case> {
             { std::nullopt, "Read", true },
             { "", "Read", true },
             { "*", "Read", true },
             { "Read", "Read", true },
             { "Read", "ReadTerminal", false },
             { "Read", "read", false },
             { "Bas", "Bash", false },
             { "Read.*", "ReadTerminal", true },
             { "Read.*", "Read", true },
             { "Edit|Write", "Write", true },
             { "Edit|Write", "Edit", true },
             { "Edit|Write", "MultiEdit", false },
             { "mcp__.*", "mcp__github__list", true },
             { "mcp__github__.*", "mcp__gitlab__list", false },
             { "(", "(", true },
             { "(", "Read", false },
             { "[a-", "[a-", true },
             // A final line terminator is not part of a whole name.
             { "Bash", "Bash\n", false },
             { "Bash", "Bash\f", false },
             { "Bash", "Bash\r\n", false },
             { "Bash", "Bash\u2028", false },
             { "Edit|Write", "Write\n", false },
         }) {
        EXPECT_EQ(HookMatcher::matches(matcher, tool), matches) << matcher.value_or("<none>") << " " << tool;
    }
}
