#pragma once

#include "ZephraAppKit/Inspector/CommandRunning.h"
#include "ZephraModelKit/Support/URL.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace zephra {

// An open pull request of a branch; its identity is its number.
struct PullRequest {
    std::int64_t number = 0;
    std::string title;
    URL url; // always http or https with a host
    bool isDraft = false;

    std::int64_t id() const { return number; }
    bool operator==(const PullRequest&) const = default;
};

// Asks the GitHub client `gh` for the open pull requests whose head is a
// branch. Every failure is no answer; the client's standard error is never
// read. Immutable; any number of threads may share one.
class PullRequestsProvider {
public:
    using GitInstalled = std::function<bool(std::stop_token)>;

    PullRequestsProvider(std::shared_ptr<const CommandRunning> runner, double timeout, GitInstalled gitInstalled = {});

    // Absent when no answer could be had; empty when the branch has none.
    std::optional<std::vector<PullRequest>> openPullRequests(std::string_view branch,
        const std::filesystem::path& folder, std::stop_token token = {}) const;

    static std::optional<std::vector<PullRequest>> parse(std::string_view output);

private:
    std::shared_ptr<const CommandRunning> m_runner;
    double m_timeout;
    GitInstalled m_gitInstalled;
};

} // namespace zephra
