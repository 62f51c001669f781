#include "ZephraCodeKit/Tooling/BuiltinToolCatalogue.h"

namespace zephra::BuiltinToolCatalogue {

const std::vector<BuiltinToolEntry>& entries()
{
    static const std::vector<BuiltinToolEntry> table {
        { "Read", "ReadTool", true, "files" },
        { "Edit", "EditTool", false, "files" },
        { "Write", "WriteTool", false, "files" },
        { "Glob", "GlobTool", true, "files" },
        { "Grep", "GrepTool", true, "files" },
        { "Bash", "BashTool", false, "terminal" },
        { "BashOutput", "BashOutputTool", true, "terminal" },
        { "KillShell", "KillShellTool", false, "terminal" },
        { "RunInTerminal", "RunInTerminalTool", false, "terminal" },
        { "ReadTerminal", "ReadTerminalTool", true, "terminal" },
        { "WebFetch", "WebFetchTool", true, "web" },
        { "WebSearch", "WebSearchTool", true, "web" },
        { "TodoWrite", "TodoWriteTool", false, "todos" },
        { "AskUserQuestion", "AskUserQuestionTool", false, "questions" },
        { "perguntar_usuario", "FormQuestionTool", true, "questions" },
        { "CronCreate", "CronCreateTool", false, "schedule" },
        { "CronList", "CronListTool", true, "schedule" },
        { "CronDelete", "CronDeleteTool", false, "schedule" },
        { "EnterWorktree", "EnterWorktreeTool", false, "worktrees" },
        { "ExitWorktree", "ExitWorktreeTool", false, "worktrees" },
        { "Agent", "SubagentTool", false, "agents" },
        { "Skill", "SkillTool", false, "agents" },
    };
    return table;
}

const BuiltinToolEntry* entry(std::string_view name)
{
    for (const auto& candidate : entries()) {
        if (candidate.name == name)
            return &candidate;
    }
    return nullptr;
}

} // namespace zephra::BuiltinToolCatalogue
