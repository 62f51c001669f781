/*
 * Runs the `gh` client's "pr list" for one branch through an injected command runner and turns its
 * JSON output into pull requests. openPullRequests screens the branch name, checks that git is
 * installed and that no stop was asked, and runs the client with a time limit. A non-zero,
 * timed-out or truncated run is no answer rather than an empty list. The static parse does no I/O:
 * it skips elements that lack a whole number, a string title or an http(s) URL with a host, and
 * keeps the rest in order.
 */
#include "ZephraAppKit/Inspector/PullRequestsProvider.h"

#include "ZephraAppKit/Inspector/DeveloperTools.h"
#include "ZephraModelKit/JSONValue.h"
#include "ZephraModelKit/Support/Text.h"

#include <cmath>

namespace zephra {

// With no check given, DeveloperTools::gitIsInstalled is used, so m_gitInstalled is never empty
// when called.
PullRequestsProvider::PullRequestsProvider(std::shared_ptr<const CommandRunning> runner, double timeout,
    GitInstalled gitInstalled)
    : m_runner(std::move(runner))
    , m_timeout(timeout)
    , m_gitInstalled(gitInstalled ? std::move(gitInstalled) : GitInstalled(DeveloperTools::gitIsInstalled))
{
}

std::optional<std::vector<PullRequest>> PullRequestsProvider::openPullRequests(std::string_view branch,
    const std::filesystem::path& folder, std::stop_token token) const
{
    // Trimming comes first, so "  main\n" asks for "main" and a name of only blanks gives no
    // answer.
    auto name = std::string(text::trimmingWhitespaceAndNewlines(branch));
    // A leading "-" would read as an option of gh.
    if (name.empty() || name.starts_with('-'))
        return std::nullopt;
    // The token is checked again because the git check may itself take time.
    if (!m_gitInstalled(token) || token.stop_requested())
        return std::nullopt;
    // The client is asked for at most 5 open requests and only the four fields parse reads.
    auto result = m_runner->run("gh",
        { "pr", "list", "--head", name, "--state", "open", "--json", "number,title,url,isDraft", "--limit", "5" },
        folder, m_timeout, token);
    // Each of these counts as no answer, so the caller never mistakes a failed run for a branch
    // with no pull requests.
    if (!result || token.stop_requested() || result->status != 0 || result->timedOut || result->truncated)
        return std::nullopt;
    return parse(result->stdout);
}

std::optional<std::vector<PullRequest>> PullRequestsProvider::parse(std::string_view output)
{
    JSONValue document;
    try {
        // Malformed JSON throws; it is turned into no answer instead of escaping.
        document = JSONValue::parse(output);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    // An empty array gives an empty list, but any other top-level value gives no answer.
    const auto* elements = document.asArray();
    if (!elements)
        return std::nullopt;
    std::vector<PullRequest> requests;
    for (const auto& element : *elements) {
        if (!element.asObject())
            continue;
        auto number = element.find("number");
        auto title = element.find("title");
        auto address = element.find("url");
        if (!number || number->kind() != JSONValue::Kind::number || !title || !title->asString() || !address
            || !address->asString())
            continue;
        // A value of 3.0 passes; 3.5, NaN and infinity skip the element.
        double value = *number->doubleValue();
        if (!std::isfinite(value) || value != std::trunc(value))
            continue;
        auto whole = number->intValue();
        if (!whole)
            continue;
        // The URL parser would read "https:/x" as host "x"; a host needs "//".
        const auto& addressText = *address->asString();
        auto colon = addressText.find(':');
        if (colon == std::string::npos || addressText.compare(colon, 3, "://") != 0)
            continue;
        auto url = URL::parse(addressText);
        if (!url)
            continue;
        auto scheme = text::lowercased(url->scheme());
        auto host = url->host();
        // The scheme is lowercased first, so "HTTPS" is accepted.
        if ((scheme != "http" && scheme != "https") || !host || host->empty())
            continue;
        bool isDraft = false;
        // A missing or non-boolean isDraft leaves the request marked as not a draft.
        if (auto draft = element.find("isDraft"); draft && draft->boolValue())
            isDraft = *draft->boolValue();
        requests.push_back(PullRequest { *whole, *title->asString(), *url, isDraft });
    }
    return requests;
}

} // namespace zephra
