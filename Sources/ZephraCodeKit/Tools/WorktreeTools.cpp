#include "ZephraCodeKit/Tools/WorktreeTools.h"

#include "ZephraCodeKit/Tooling/ToolContext.h"
#include "ZephraCodeKit/Tooling/WorkspaceState.h"
#include "ZephraCodeKit/Tools/WorktreeManager.h"

namespace zephra {

namespace {

constexpr std::string_view unavailable = "Worktrees are not available in this session.";

std::string plural(std::int64_t count, std::string_view noun)
{
    return std::to_string(count) + " " + std::string(noun) + (count == 1 ? "" : "s");
}

} // namespace

EnterWorktreeTool::EnterWorktreeTool(std::filesystem::path root, UUIDSource makeID)
    : m_root(std::move(root))
    , m_makeID(std::move(makeID))
{
}

std::string EnterWorktreeTool::description() const
{
    return "Creates a git worktree of the current repository on a new branch (worktree-<name>) and moves this session "
           "into it, so you can change files and run commands without touching the main checkout. Use it when the user "
           "asks to work in isolation or in a separate worktree. A worktree you kept earlier can be entered again by its "
           "name. Leave with ExitWorktree.";
}

JSONValue EnterWorktreeTool::inputSchema() const
{
    static const JSONValue schema = JSONValue::object({
        { "type", "object" },
        { "properties",
            JSONValue::object({
                { "name",
                    JSONValue::object({ { "type", "string" },
                        { "description",
                            "Letters, digits, dots, dashes and underscores (at most 40). A name is generated if "
                            "omitted." } }) },
            }) },
    });
    return schema;
}

ToolOutput EnterWorktreeTool::run(const JSONValue& input, const ToolContext& context, std::stop_token token) const
{
    if (!context.workspace)
        return ToolOutput::error(std::string(unavailable));
    if (auto current = context.workspace->worktree())
        return ToolOutput::error("This session is already in the worktree " + current->name + " (" + current->root.string()
            + "). Leave it with ExitWorktree first.");
    const JSONValue* nameMember = input.find("name");
    const std::string* given = nameMember ? nameMember->asString() : nullptr;
    std::string name = given ? *given : "wt-" + m_makeID().lowerText().substr(0, 6);

    auto created = WorktreeManager::create(name, context.workingDirectory, m_root, token);
    if (auto* failure = std::get_if<WorktreeFailure>(&created))
        return ToolOutput::error(failure->message);
    const auto& [info, reentered] = std::get<WorktreeManager::Created>(created);
    context.workspace->enter(info);
    context.shell->update(info.path);
    return ToolOutput(std::string(reentered ? "Re-entered" : "Created and entered") + " the worktree " + name
            + " on branch " + info.branch + ".\nWorking directory: " + info.path.string()
            + "\nRelative paths and commands now run there. The main checkout (" + info.repository.string()
            + ") is untouched; writing to it asks for approval. Leave with ExitWorktree (keep or remove).",
        false);
}

std::string ExitWorktreeTool::description() const
{
    return "Leaves the current worktree and returns to where the session started. action \"keep\" leaves the worktree "
           "and its branch on disk; \"remove\" deletes both, but refuses if there are uncommitted changes or commits that "
           "are not in the main checkout, unless discard_changes is true (only after the user agreed to lose that work).";
}

JSONValue ExitWorktreeTool::inputSchema() const
{
    static const JSONValue schema = JSONValue::object({
        { "type", "object" },
        { "properties",
            JSONValue::object({
                { "action", JSONValue::object({ { "type", "string" }, { "enum", JSONValue::array({ "keep", "remove" }) } }) },
                { "discard_changes",
                    JSONValue::object({ { "type", "boolean" },
                        { "description", "Remove even with uncommitted changes or unmerged commits" } }) },
            }) },
        { "required", JSONValue::array({ "action" }) },
    });
    return schema;
}

ToolOutput ExitWorktreeTool::run(const JSONValue& input, const ToolContext& context, std::stop_token token) const
{
    if (!context.workspace)
        return ToolOutput::error(std::string(unavailable));
    const JSONValue* actionMember = input.find("action");
    const std::string* action = actionMember ? actionMember->asString() : nullptr;
    if (!action || (*action != "keep" && *action != "remove"))
        return ToolOutput::error("action must be \"keep\" or \"remove\"");
    auto current = context.workspace->worktree();
    if (!current)
        return ToolOutput::error("This session is not in a worktree.");
    const WorktreeInfo& info = *current;

    if (*action == "keep") {
        context.workspace->leave();
        context.shell->update(info.origin);
        return ToolOutput("Left the worktree " + info.name + ". It stays at " + info.root.string() + " on branch "
                + info.branch + "; enter it again with EnterWorktree (name: \"" + info.name
                + "\"). Working directory: " + info.origin.string(),
            false);
    }

    const JSONValue* discardMember = input.find("discard_changes");
    bool discard = discardMember && discardMember->boolValue() == true;
    if (!discard) {
        auto state = WorktreeManager::state(info, token);
        if (state.dirtyFiles > 0)
            return ToolOutput::error("The worktree has uncommitted changes (" + plural(state.dirtyFiles, "file")
                + "). Commit them, keep the worktree, or call again with discard_changes true if the user agreed to lose "
                  "them.");
        if (state.aheadCommits > 0)
            return ToolOutput::error("Branch " + info.branch + " has " + plural(state.aheadCommits, "commit")
                + " that are not in the main checkout. Merge them, keep the worktree, or call again with "
                  "discard_changes true if the user agreed to lose them.");
    }
    if (auto failure = WorktreeManager::remove(info, discard, token))
        return ToolOutput::error("git could not remove the worktree: " + *failure);
    context.workspace->leave();
    context.shell->update(info.origin);
    return ToolOutput("Removed the worktree " + info.name + " and its branch " + info.branch
            + ". Working directory: " + info.origin.string(),
        false);
}

} // namespace zephra
