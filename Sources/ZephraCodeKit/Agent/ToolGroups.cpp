#include "ZephraCodeKit/Agent/ToolGroups.h"

#include <map>
#include <optional>
#include <set>
#include <string_view>

namespace zephra::ToolGroups {

namespace {

struct BuiltinGroup {
    std::string_view id;
    std::string_view title;
    std::vector<std::string_view> tools;
};

const std::vector<BuiltinGroup>& builtinGroups()
{
    static const std::vector<BuiltinGroup> groups {
        { "files", "Arquivos", { "Read", "Edit", "Write", "Glob", "Grep" } },
        { "terminal", "Terminal", { "Bash", "BashOutput", "KillShell", "RunInTerminal", "ReadTerminal" } },
        { "web", "Web", { "WebFetch", "WebSearch" } },
        { "todos", "Lista de tarefas", { "TodoWrite" } },
        { "questions", "Perguntas ao usuário", { "AskUserQuestion", "perguntar_usuario" } },
        { "schedule", "Agendamento", { "CronCreate", "CronList", "CronDelete" } },
        { "worktrees", "Worktrees", { "EnterWorktree", "ExitWorktree" } },
        { "agents", "Subagentes e skills", { "Agent", "Skill" } },
    };
    return groups;
}

// The server of "mcp__<server>__<tool>"; absent when the name has no second
// separator or an empty server.
std::optional<std::string> mcpServer(std::string_view name)
{
    if (!name.starts_with("mcp__"))
        return std::nullopt;
    std::string_view rest = name.substr(5);
    auto separator = rest.find("__");
    if (separator == std::string_view::npos || separator == 0)
        return std::nullopt;
    return std::string(rest.substr(0, separator));
}

} // namespace

std::vector<ToolGroup> make(const std::vector<std::string>& toolNames)
{
    std::set<std::string_view> present(toolNames.begin(), toolNames.end());
    std::vector<ToolGroup> result;
    for (const auto& group : builtinGroups()) {
        ToolGroup made { std::string(group.id), std::string(group.title), {} };
        for (auto tool : group.tools) {
            if (present.contains(tool))
                made.tools.emplace_back(tool);
        }
        if (!made.tools.empty())
            result.push_back(std::move(made));
    }

    std::map<std::string, std::vector<std::string>> servers; // sorted by code point
    for (const auto& name : toolNames) {
        if (auto server = mcpServer(name))
            servers[*server].push_back(name);
    }
    for (auto& [server, tools] : servers)
        result.push_back({ "mcp:" + server, server + " (MCP)", std::move(tools) });
    return result;
}

} // namespace zephra::ToolGroups
