#pragma once

#include "ZephraCodeKit/Tooling/WorktreeInfo.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <variant>
#include <vector>

namespace zephra {

// A refusal of `WorktreeManager::create`, worded for the model.
struct WorktreeFailure {
    std::string message;
    bool operator==(const WorktreeFailure&) const = default;
};

// The git side of a session's worktrees. All worktrees of one repository
// live in one folder under the worktrees root, named after the repository's
// top folder and a digest of its path, so two repositories of the same name
// never share one.
namespace WorktreeManager {

struct Created {
    WorktreeInfo info;
    bool reentered = false;
};
struct State {
    std::int64_t dirtyFiles = 0;
    std::int64_t aheadCommits = 0;
};
struct GitResult {
    std::int32_t code = 0;
    std::string output; // standard output and error, trimmed
};

// 1 to 40 letters, digits, ".", "-" or "_", starting with a letter or digit,
// without ".." and not ending in ".lock".
bool valid(const std::string& name);

// Creates the worktree (branch "worktree-<name>" at HEAD) or re-enters the
// one of that name; `origin` is the session's working directory.
std::variant<Created, WorktreeFailure> create(const std::string& name, const std::filesystem::path& origin,
    const std::filesystem::path& root, std::stop_token token = {});

// Uncommitted files and commits not in the main checkout; git failures read as zero.
State state(const WorktreeInfo& info, std::stop_token token = {});

// Removes the worktree and, when `create` made it, its branch; git's text on failure.
std::optional<std::string> remove(const WorktreeInfo& info, bool discard, std::stop_token token = {});

// Runs /usr/bin/git with prompts off and the C locale, 120 s at most.
GitResult git(const std::vector<std::string>& arguments, const std::filesystem::path& directory,
    std::stop_token token = {});

} // namespace WorktreeManager

} // namespace zephra
