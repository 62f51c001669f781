#pragma once

#include "ZephraAppKit/Inspector/CommandRunning.h"
#include "ZephraAppKit/Inspector/GitChanges.h"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace zephra {

// Lists the changed and untracked files of a working tree through git: a
// work-tree test, a numeric diff against HEAD (or of the staged changes when
// there is no commit) and the untracked files. Reads only: git never rewrites
// the index, and the repository's own configuration never gets to run a
// command (no fsmonitor, filters, external diff, text conversion or pager).
// Immutable; any number of threads may share one.
class GitChangesProvider {
public:
    using RepositoryRoot = std::function<std::optional<std::filesystem::path>(const std::filesystem::path&)>;
    using GitInstalled = std::function<bool(std::stop_token)>;

    GitChangesProvider(std::shared_ptr<const CommandRunning> runner, std::size_t limit, double timeout,
        RepositoryRoot repositoryRoot = {}, GitInstalled gitInstalled = {});

    // Never throws; a stopped token reads as `unavailable`.
    GitChanges changes(const std::filesystem::path& folder, std::stop_token token = {}) const;

    static std::vector<ChangedFile> parseNumstat(std::string_view text);
    static std::vector<ChangedFile> parseUntracked(std::string_view text);

    // The options that keep a repository's configuration from running
    // commands, given the filter drivers it configures (their names as
    // `git config --name-only` prints them); absent when a driver cannot be
    // switched off from the command line.
    static std::optional<std::vector<std::string>> guardOptions(std::string_view filterKeys);

private:
    std::shared_ptr<const CommandRunning> m_runner;
    std::size_t m_limit;
    double m_timeout;
    RepositoryRoot m_repositoryRoot;
    GitInstalled m_gitInstalled;
};

} // namespace zephra
