#include "ZephraCodeKit/Tools/WorktreeManager.h"

#include "ZephraCodeKit/Processes/ProcessRunner.h"
#include "ZephraCodeKit/Sandbox/SandboxPath.h"
#include "ZephraModelKit/Support/Regex.h"
#include "ZephraModelKit/Support/UTF8.h"
#include "ZephraModelKit/Support/Hex.h"
#include "ZephraModelKit/Support/SHA256.h"
#include "ZephraModelKit/Support/Text.h"

#include <charconv>
#include <system_error>

namespace zephra {

namespace {

constexpr std::string_view gitExecutable = "/usr/bin/git";

std::string branchFor(const std::string& name) { return "worktree-" + name; }

// <root>/<top folder name>-<first 4 bytes of SHA-256 of its path, in hex>
std::filesystem::path repositoryFolder(const std::filesystem::path& root, const std::filesystem::path& top)
{
    auto digest = SHA256::hash(top.string());
    std::string suffix = hex::encode(std::span<const std::uint8_t>(digest.data(), 4));
    return root / (top.filename().string() + "-" + suffix);
}

bool isListedWorktree(std::string_view listing, const std::string& folder)
{
    for (auto line : text::splitAtLineFeeds(listing)) {
        if (line.starts_with("worktree ") && SandboxPath::canonical(line.substr(9)) == folder)
            return true;
    }
    return false;
}

} // namespace

bool WorktreeManager::valid(const std::string& name)
{
    static const Regex pattern("[A-Za-z0-9][A-Za-z0-9._-]{0,39}");
    return pattern.matchesWhole(name) && name.find("..") == std::string::npos && !name.ends_with(".lock");
}

WorktreeManager::GitResult WorktreeManager::git(
    const std::vector<std::string>& arguments, const std::filesystem::path& directory, std::stop_token token)
{
    ProcessRunner::Options options;
    options.executable = std::string(gitExecutable);
    options.arguments = arguments;
    options.directory = directory;
    options.environment = SpawnSupport::currentEnvironment();
    options.environment["GIT_TERMINAL_PROMPT"] = "0";
    options.environment["LC_ALL"] = "C";
    options.timeout = 120;
    options.maxOutputBytes = 67108864;
    auto result = ProcessRunner::run(options, token);
    return { result.exitCode, std::string(text::trimmingWhitespaceAndNewlines(utf8::decodeLossy(result.output))) };
}

std::variant<WorktreeManager::Created, WorktreeFailure> WorktreeManager::create(
    const std::string& name, const std::filesystem::path& origin, const std::filesystem::path& root, std::stop_token token)
{
    if (!valid(name))
        return WorktreeFailure { "'" + name
            + "' is not a valid worktree name: use 1 to 40 letters, digits, dots, dashes or underscores, starting with a "
              "letter or digit." };
    auto top = git({ "rev-parse", "--show-toplevel" }, origin, token);
    if (top.code != 0 || top.output.empty())
        return WorktreeFailure { origin.string()
            + " is not inside a git repository, so there is nothing to make a worktree of." };
    std::filesystem::path repository = top.output;
    if (git({ "rev-parse", "--verify", "HEAD" }, repository, token).code != 0)
        return WorktreeFailure { "The repository has no commits yet. Make a first commit before using a worktree." };
    std::string prefix = git({ "rev-parse", "--show-prefix" }, origin, token).output;
    while (prefix.ends_with('/'))
        prefix.pop_back();

    std::filesystem::path folderOfRepository = repositoryFolder(root, repository);
    std::string worktreeFolder = SandboxPath::canonical(folderOfRepository.string()) + "/" + name;
    std::string branch = branchFor(name);
    bool reentered = false;

    std::error_code error;
    if (std::filesystem::symlink_status(worktreeFolder, error).type() != std::filesystem::file_type::not_found) {
        auto listing = git({ "worktree", "list", "--porcelain" }, repository, token);
        if (!isListedWorktree(listing.output, worktreeFolder))
            return WorktreeFailure { worktreeFolder + " exists but is not a worktree of this repository, so it was not entered." };
        auto current = git({ "branch", "--show-current" }, worktreeFolder, token);
        if (!current.output.empty())
            branch = current.output;
        reentered = true;
    } else {
        std::filesystem::create_directories(folderOfRepository, error);
        if (error)
            return WorktreeFailure { "Could not create " + folderOfRepository.string() + ": " + error.message() };
        auto added = git({ "worktree", "add", "-b", branch, worktreeFolder, "HEAD" }, repository, token);
        if (added.code != 0) {
            std::string message = "git could not create the worktree: " + added.output;
            if (added.output.find("already exists") != std::string::npos)
                message += " Pick another name.";
            return WorktreeFailure { message };
        }
    }

    std::filesystem::path path = prefix.empty() ? std::filesystem::path(worktreeFolder)
                                                : std::filesystem::path(worktreeFolder + "/" + prefix);
    return Created { WorktreeInfo { name, branch, path, worktreeFolder, repository, origin }, reentered };
}

WorktreeManager::State WorktreeManager::state(const WorktreeInfo& info, std::stop_token token)
{
    State state;
    for (auto line : text::splitAtLineFeeds(git({ "status", "--porcelain" }, info.root, token).output))
        state.dirtyFiles += !line.empty();
    std::string head = git({ "rev-parse", "HEAD" }, info.repository, token).output;
    std::string count = git({ "rev-list", "--count", head + "..HEAD" }, info.root, token).output;
    std::int64_t ahead = 0;
    auto [end, parseError] = std::from_chars(count.data(), count.data() + count.size(), ahead);
    if (parseError == std::errc() && end == count.data() + count.size())
        state.aheadCommits = ahead;
    return state;
}

std::optional<std::string> WorktreeManager::remove(const WorktreeInfo& info, bool discard, std::stop_token token)
{
    std::vector<std::string> arguments = { "worktree", "remove" };
    if (discard)
        arguments.push_back("--force");
    arguments.push_back(info.root.string());
    auto removed = git(arguments, info.repository, token);
    if (removed.code != 0)
        return removed.output;
    if (info.branch == branchFor(info.name))
        git({ "branch", discard ? "-D" : "-d", info.branch }, info.repository, token);
    return std::nullopt;
}

} // namespace zephra
