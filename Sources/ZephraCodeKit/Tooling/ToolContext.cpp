#include "ZephraCodeKit/Tooling/ToolContext.h"

#include "ZephraCodeKit/Sandbox/SandboxPolicy.h"
#include "ZephraModelKit/Support/HostPath.h"
#include "ZephraCodeKit/Tooling/TodoStore.h"
#include "ZephraCodeKit/Tooling/WorkspaceState.h"
#include "ZephraModelKit/Support/HomeFolder.h"

#include <vector>

namespace zephra {

namespace {

// "~" and "~/..." name the user's home, "~name/..." that user's home; an
// unknown user leaves the text unchanged.
std::string expandingTilde(std::string_view path)
{
    if (!path.starts_with("~"))
        return std::string(path);
    auto slash = path.find('/');
    std::string user(path.substr(1, slash == std::string_view::npos ? std::string_view::npos : slash - 1));
    auto home = user.empty() ? currentUserHome() : homeOfUser(user);
    if (!home)
        return std::string(path);
    return home->string() + std::string(slash == std::string_view::npos ? std::string_view() : path.substr(slash));
}

} // namespace

ToolContext::ToolContext(std::filesystem::path workingDirectory, std::shared_ptr<ReadTracker> readTracker,
    std::shared_ptr<ShellState> shell, std::shared_ptr<TodoStore> todos)
    : workingDirectory(std::move(workingDirectory))
    , readTracker(readTracker ? std::move(readTracker) : std::make_shared<ReadTracker>())
    , shell(shell ? std::move(shell) : std::make_shared<ShellState>(this->workingDirectory))
    , todos(todos ? std::move(todos) : std::make_shared<TodoStore>())
{
}

std::string ToolContext::resolve(std::string_view path) const
{
    std::string expanded = expandingTilde(path);
    if (!expanded.starts_with("/"))
        expanded = workingDirectory.string() + "/" + expanded;
    return HostPath::normalized(expanded);
}

ToolContext ToolContext::resolved() const
{
    if (!workspace)
        return *this;
    auto worktree = workspace->worktree();
    if (!worktree)
        return *this;
    ToolContext moved = *this;
    moved.workingDirectory = worktree->path;
    if (sandbox)
        moved.sandbox = std::make_shared<const SandboxPolicy>(sandbox->adding(worktree->root.string()));
    return moved;
}

} // namespace zephra
