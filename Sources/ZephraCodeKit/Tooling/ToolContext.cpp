#include "ZephraCodeKit/Tooling/ToolContext.h"

#include "ZephraCodeKit/Sandbox/SandboxPolicy.h"
#include "ZephraCodeKit/Settings/HostPath.h"
#include "ZephraCodeKit/Tooling/TodoStore.h"
#include "ZephraCodeKit/Tooling/WorkspaceState.h"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace zephra {

namespace {

std::optional<std::string> homeOfCurrentUser()
{
    if (const char* home = std::getenv("HOME"); home && *home)
        return std::string(home);
    std::vector<char> buffer(16384);
    passwd entry {};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir)
        return std::string(found->pw_dir);
    return std::nullopt;
}

std::optional<std::string> homeOf(const std::string& user)
{
    std::vector<char> buffer(16384);
    passwd entry {};
    passwd* found = nullptr;
    if (getpwnam_r(user.c_str(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir)
        return std::string(found->pw_dir);
    return std::nullopt;
}

// "~" and "~/..." name the user's home, "~name/..." that user's home; an
// unknown user leaves the text unchanged.
std::string expandingTilde(std::string_view path)
{
    if (!path.starts_with("~"))
        return std::string(path);
    auto slash = path.find('/');
    std::string user(path.substr(1, slash == std::string_view::npos ? std::string_view::npos : slash - 1));
    auto home = user.empty() ? homeOfCurrentUser() : homeOf(user);
    if (!home)
        return std::string(path);
    return *home + std::string(slash == std::string_view::npos ? std::string_view() : path.substr(slash));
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
