#pragma once

#include "ZephraCodeKit/Tooling/ReadTracker.h"
#include "ZephraCodeKit/Tooling/ShellState.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace zephra {

class BackgroundJobs;
class CheckpointStore;
class SandboxPolicy;
class Scheduler;
class TerminalControlling;
class TodoStore;
class WorkspaceState;

// What every tool call gets: the folder the session works in and the session's
// shared services. Copying a context copies references, so every copy of one
// session's context sees the same tracker, shell state, stores and jobs.
struct ToolContext {
    std::filesystem::path workingDirectory;
    std::shared_ptr<ReadTracker> readTracker;
    std::shared_ptr<ShellState> shell;
    std::shared_ptr<CheckpointStore> checkpoints;
    std::shared_ptr<TodoStore> todos;
    // Present when shell commands run sandboxed.
    std::shared_ptr<const SandboxPolicy> sandbox;
    std::shared_ptr<BackgroundJobs> background;
    std::shared_ptr<Scheduler> scheduler;
    std::shared_ptr<WorkspaceState> workspace;
    std::shared_ptr<TerminalControlling> terminal;
    // Set by the agent loop for each cleared call; callable from any thread.
    std::function<bool(std::string_view path)> isReadDenied;

    // A missing tracker, shell state or to-do store is made new; a new shell
    // state starts in the working directory.
    explicit ToolContext(std::filesystem::path workingDirectory, std::shared_ptr<ReadTracker> readTracker = {},
        std::shared_ptr<ShellState> shell = {}, std::shared_ptr<TodoStore> todos = {});

    // The absolute, lexically normalised form of a model-supplied path: "~" is
    // the home folder, a relative path is taken against `workingDirectory`
    // (never the shell's current directory). Never fails.
    std::string resolve(std::string_view path) const;

    // This context moved into the session's current worktree, if any: the
    // worktree's path as working directory and its root writable in the
    // sandbox. The stored context is never changed.
    ToolContext resolved() const;
};

} // namespace zephra
