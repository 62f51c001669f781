#pragma once

#include "ZephraCodeKit/Permissions/PermissionMode.h"
#include "ZephraCodeKit/Skills/Skill.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace zephra {

// A named configuration the Agent tool can hand a task to: prompt, tools,
// model, turn limit and permission mode. Parsed from a Markdown file with
// front matter in ".zephra/agents" or ".claude/agents".
struct SubagentDefinition {
    class ParseError : public std::runtime_error {
    public:
        explicit ParseError(const std::string& message)
            : std::runtime_error(message)
        {
        }
        std::string message() const { return what(); }
        bool operator==(const ParseError& other) const { return message() == other.message(); }
    };

    std::string name;
    std::string description;
    std::string prompt;
    // Absent: every tool of the session. Entries may be rules such as
    // "Bash(git:*)"; only the part before "(" names the tool.
    std::optional<std::vector<std::string>> tools;
    std::vector<std::string> disallowedTools;
    std::optional<std::string> model;
    std::optional<std::int64_t> maxTurns;
    std::optional<PermissionMode> permissionMode;
    SkillScope scope = SkillScope::user;

    bool operator==(const SubagentDefinition&) const = default;

    // Reads no file. `fileName` is the name used when the front matter names
    // none. Throws ParseError; other errors of the front-matter reader pass.
    static SubagentDefinition parse(std::string_view document, const std::string& fileName, SkillScope scope);
};

// A root that holds ".zephra/agents" and ".claude/agents" (not the agents
// folder itself).
struct SubagentSource {
    SkillScope scope = SkillScope::user;
    std::filesystem::path directory;
    bool operator==(const SubagentSource&) const = default;
};

namespace BuiltInSubagents {
// "general-purpose", "Explore", "Plan", in that order; built once, shared.
const std::vector<SubagentDefinition>& all();
} // namespace BuiltInSubagents

// Built once when a session starts and not changed afterwards.
struct SubagentCatalog {
    std::vector<SubagentDefinition> definitions;
    // One line per file that could not be read or parsed: "<path>: <error>".
    std::vector<std::string> diagnostics;

    bool operator==(const SubagentCatalog&) const = default;

    // Never fails. The first definition of a name wins (sources in order,
    // ".zephra" before ".claude", files by name); the built-ins whose names
    // no file took come last.
    static SubagentCatalog discover(const std::vector<SubagentSource>& sources);

    // Exact, case-sensitive.
    const SubagentDefinition* definition(std::string_view name) const;
    // Replaces the first definition of the same name in place, else appends.
    void add(SubagentDefinition definition);
    // "- name: description (Tools: …)" per definition, no final line end.
    std::string listing() const;
};

} // namespace zephra
