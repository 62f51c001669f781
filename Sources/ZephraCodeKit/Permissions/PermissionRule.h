#pragma once

#include "ZephraCodeKit/Permissions/ToolCall.h"

#include <optional>
#include <string>
#include <string_view>

namespace zephra {

// A tool name, optionally followed by a specifier in parentheses:
// "Bash(npm test)", "WebFetch(domain:example.com)", "Read(//etc/**)",
// "mcp__github". The one text form of settings, stored rules and suggestions.
struct PermissionRule {
    std::string tool;
    std::optional<std::string> specifier;

    // Absent when the text is not a rule.
    static std::optional<PermissionRule> parse(std::string_view text);

    // Whether the rule covers a call of a tool that is neither a shell nor a
    // file tool, or one simple command judged as a "Bash" call. File-tool path
    // patterns never match here; the path decision judges them.
    bool matches(const ToolCall& call) const;
    // Whether `tool` covers a tool name (MCP server patterns included).
    bool toolMatches(std::string_view name) const;

    // The rule written back as text.
    std::string text() const;

    // "*" stands for any text; a trailing ":*" or " *" also covers the bare
    // prefix. Everything else is literal.
    static bool wildcardMatch(std::string_view pattern, std::string_view text);
    // "domain:<host>", "domain:*.<suffix>" or "domain:*" against a URL's host.
    static bool domainMatches(std::string_view specifier, std::string_view url);

    bool operator==(const PermissionRule&) const = default;
};

} // namespace zephra
