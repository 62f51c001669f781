#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace zephra {

// The head of a repository read from its files, without starting git (the
// answer is there even where git is not installed). Pure; any thread.
namespace GitHead {

struct Head {
    enum class Kind { branch, detached };
    Kind kind = Kind::branch;
    // The branch name (slashes kept), or the first 7 characters of the commit.
    std::string name;

    static Head branch(std::string name) { return { Kind::branch, std::move(name) }; }
    static Head detached(std::string commit) { return { Kind::detached, std::move(commit) }; }
    bool operator==(const Head&) const = default;
};

// The nearest folder at or above `folder` holding a ".git" entry of any kind.
std::optional<std::filesystem::path> repositoryRoot(const std::filesystem::path& folder);
std::optional<Head> head(const std::filesystem::path& folder);
// The head's name; a detached head gives its short commit id.
std::optional<std::string> branch(const std::filesystem::path& folder);

} // namespace GitHead

} // namespace zephra
