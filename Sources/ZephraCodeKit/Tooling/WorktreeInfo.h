#pragma once

#include <filesystem>
#include <string>

namespace zephra {

// One git worktree a session works in.
struct WorktreeInfo {
    std::string name;
    std::string branch;
    std::filesystem::path path; // where the session works inside the worktree
    std::filesystem::path root; // the worktree folder itself
    std::filesystem::path repository;
    std::filesystem::path origin; // where the session returns when it leaves

    bool operator==(const WorktreeInfo&) const = default;
};

} // namespace zephra
