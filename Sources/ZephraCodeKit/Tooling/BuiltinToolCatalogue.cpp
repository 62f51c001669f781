#include "ZephraCodeKit/Tooling/BuiltinToolCatalogue.h"

namespace zephra::BuiltinToolCatalogue {

const std::string_view webSearchDescription
    = "Searches the web and returns the pages found, numbered, each with its URL, date and an excerpt. Use it "
      "whenever the answer depends on current or recent information or on a fact you do not know. Never claim you "
      "have no internet access; search instead. Cite the pages you use by URL, and open one with WebFetch to read it "
      "in full. Prefer one precise query to many vague ones, because each search costs credits.";

namespace {

constexpr std::string_view readDescription
    = "Reads a file from disk and returns its lines prefixed with line numbers. Use offset and limit to read a window "
      "of a large file.";
constexpr std::string_view editDescription
    = "Replaces an exact string in a file. The file must have been fully read first. old_string must match exactly "
      "once unless replace_all is true.";
constexpr std::string_view writeDescription
    = "Writes a whole file, creating parent directories. Overwriting an existing file requires reading it first.";
constexpr std::string_view globDescription
    = "Finds files by glob pattern (for example **/*.ts). Results are sorted by modification time, newest first. "
      "Skips dependency and build folders (node_modules, .build, dist, build, …) unless the pattern or path names "
      "one.";
constexpr std::string_view grepDescription
    = "Searches file contents with a regular expression. output_mode: files_with_matches (default), content, or "
      "count. Skips dependency and build folders (node_modules, .build, dist, build, …) unless the path or glob names "
      "one, and files over 10 MB.";
constexpr std::string_view bashDescription
    = "Runs a shell command. The working directory persists between calls; shell variables do not. Default timeout "
      "2 minutes, maximum 10. With run_in_background the command keeps running after the call returns (dev servers, "
      "watchers, long builds): read its output with BashOutput, stop it with KillShell, and you are told when it "
      "exits.";
constexpr std::string_view bashOutputDescription
    = "Returns the output a background command produced since the last time you read it, and whether it is still "
      "running or how it ended. An optional regular expression keeps only the matching lines (the others count as "
      "read).";
constexpr std::string_view killShellDescription
    = "Stops a background command, and everything it started, by its id.";
constexpr std::string_view runInTerminalDescription
    = "Runs a command line in a visible tab of the user's terminal panel, in the user's own login shell, outside the "
      "sandbox, with full access. Use it when the user should see the command run or asked for it to run in the "
      "terminal; keep using Bash for your own quick checks. Returns at once: when the command finishes you get a "
      "notice with its exit code and the end of its output. After a failure, fix the cause and run it again only "
      "when running twice is safe. For commands that publish, delete, push or deploy, explain the error and ask "
      "first.";
constexpr std::string_view readTerminalDescription
    = "Read the last lines of a terminal tab (clean text, no colors) and whether it is idle, running or closed.";
constexpr std::string_view webFetchDescription
    = "Fetches a web page or text resource and returns its content as readable text. If the URL redirects to another "
      "host you are told where, and must call again to follow it.";
constexpr std::string_view todoWriteDescription
    = "Maintains the task list for the current session. Send the complete list every time. Use it for work with "
      "three or more steps; keep exactly one task in_progress and mark tasks completed as soon as they are done.";
constexpr std::string_view askUserQuestionDescription
    = "Asks the user one to four multiple-choice questions and waits for the answers. Use it when you need the "
      "user's choice or preference to continue (an approach, a scope or a step). Each question has two to four "
      "options, and the user can always write an answer of their own. Put the recommended option first and end its "
      "label with \" (Recommended)\". Do not ask about things you can find out yourself.";
constexpr std::string_view formQuestionDescription
    = "Shows the user a form with all your questions at once and waits for the answers. Use it whenever you need "
      "information from the user: open questions such as their niche, pain, goal or a name, several questions, or a "
      "mix of open and multiple-choice ones. NEVER write questions as numbered text in your reply; ask through this "
      "form. Each field has a label and a tipo: \"texto\" (one line), \"texto_longo\" (a paragraph), \"escolha\" "
      "(pick one of opcoes) or \"multipla\" (pick several of opcoes). Choice fields also accept an answer of the "
      "user's own. Give open fields a short placeholder with an example, and mark fields the user may skip with "
      "obrigatoria false. Up to ten fields.";
constexpr std::string_view cronCreateDescription
    = "Schedules a prompt to run later in this project, on a cron schedule in the user's local time. When the time "
      "comes and the session is idle, the prompt is sent as if the user had typed it. Use it for reminders and for "
      "checking on something later (a deploy, a build). Recurring tasks expire after 7 days; one-shot tasks "
      "(recurring: false) run once. Missed runs while the session was busy collapse into one.";
constexpr std::string_view cronListDescription = "Lists the prompts scheduled in this session, soonest first.";
constexpr std::string_view cronDeleteDescription
    = "Cancels a scheduled prompt by its id (from CronCreate or CronList).";
constexpr std::string_view enterWorktreeDescription
    = "Creates a git worktree of the current repository on a new branch (worktree-<name>) and moves this session "
      "into it, so you can change files and run commands without touching the main checkout. Use it when the user "
      "asks to work in isolation or in a separate worktree. A worktree you kept earlier can be entered again by its "
      "name. Leave with ExitWorktree.";
constexpr std::string_view exitWorktreeDescription
    = "Leaves the current worktree and returns to where the session started. action \"keep\" leaves the worktree "
      "and its branch on disk; \"remove\" deletes both, but refuses if there are uncommitted changes or commits that "
      "are not in the main checkout, unless discard_changes is true (only after the user agreed to lose that work).";

JSONValue property(std::string_view type, std::string_view description)
{
    return JSONValue::object({ { "type", type }, { "description", description } });
}

} // namespace

const std::vector<BuiltinToolEntry>& entries()
{
    static const std::vector<BuiltinToolEntry> table {
        { "Read", "ReadTool", true, "files", readDescription },
        { "Edit", "EditTool", false, "files", editDescription },
        { "Write", "WriteTool", false, "files", writeDescription },
        { "Glob", "GlobTool", true, "files", globDescription },
        { "Grep", "GrepTool", true, "files", grepDescription },
        { "Bash", "BashTool", false, "terminal", bashDescription },
        { "BashOutput", "BashOutputTool", true, "terminal", bashOutputDescription },
        { "KillShell", "KillShellTool", false, "terminal", killShellDescription },
        { "RunInTerminal", "RunInTerminalTool", false, "terminal", runInTerminalDescription },
        { "ReadTerminal", "ReadTerminalTool", true, "terminal", readTerminalDescription },
        { "WebFetch", "WebFetchTool", true, "web", webFetchDescription },
        { "WebSearch", "WebSearchTool", true, "web", webSearchDescription },
        { "TodoWrite", "TodoWriteTool", false, "todos", todoWriteDescription },
        { "AskUserQuestion", "AskUserQuestionTool", false, "questions", askUserQuestionDescription },
        { "perguntar_usuario", "FormQuestionTool", true, "questions", formQuestionDescription },
        { "CronCreate", "CronCreateTool", false, "schedule", cronCreateDescription },
        { "CronList", "CronListTool", true, "schedule", cronListDescription },
        { "CronDelete", "CronDeleteTool", false, "schedule", cronDeleteDescription },
        { "EnterWorktree", "EnterWorktreeTool", false, "worktrees", enterWorktreeDescription },
        { "ExitWorktree", "ExitWorktreeTool", false, "worktrees", exitWorktreeDescription },
        { "Agent", "SubagentTool", false, "agents", {} },
        { "Skill", "SkillTool", false, "agents", {} },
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

const JSONValue& runInTerminalSchema()
{
    static const JSONValue schema = JSONValue::object({
        { "type", "object" },
        { "properties",
            JSONValue::object({
                { "command", property("string", "The command line to run.") },
                { "tab", property("integer", "Tab number; omit to use the active tab if it is free, or a new tab.") },
                { "description", property("string", "Short label for the user.") },
            }) },
        { "required", JSONValue::array({ "command" }) },
    });
    return schema;
}

const JSONValue& readTerminalSchema()
{
    static const JSONValue schema = JSONValue::object({
        { "type", "object" },
        { "properties",
            JSONValue::object({
                { "tab", property("integer", "Tab number; omit for the active tab.") },
                { "lines", property("integer", "How many lines from the end (default 200, max 2000).") },
            }) },
    });
    return schema;
}

} // namespace zephra::BuiltinToolCatalogue
