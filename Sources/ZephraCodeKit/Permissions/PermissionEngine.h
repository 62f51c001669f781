#pragma once

#include "ZephraCodeKit/Permissions/PathPolicy.h"
#include "ZephraCodeKit/Permissions/PathToolKind.h"
#include "ZephraCodeKit/Permissions/PermissionDecision.h"
#include "ZephraCodeKit/Permissions/PermissionMode.h"
#include "ZephraCodeKit/Permissions/PermissionRuleEntry.h"
#include "ZephraCodeKit/Permissions/ShellCommand.h"
#include "ZephraCodeKit/Permissions/ToolCall.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zephra {

// Decides one tool call: allow, ask or deny, with its reason. A plain value:
// the agent loop decides each call on a copy carrying the session's current
// mode, the session allow rules and the folder the tools work in.
class PermissionEngine {
public:
    PermissionEngine(std::vector<PermissionRuleEntry> rules, PermissionMode mode,
        std::filesystem::path workingDirectory, std::vector<std::filesystem::path> additionalDirectories,
        std::filesystem::path homeDirectory);

    std::vector<PermissionRuleEntry> rules;
    PermissionMode mode;
    PathPolicy paths;

    // Paths are decided against the folder the tools actually use: call this
    // with the active worktree when the session works in one.
    void setWorkingDirectory(const std::filesystem::path& workingDirectory);
    // The folder the shell's next command starts in (it persists between
    // calls); relative paths of a command line are decided from there.
    // Without it, the working folder.
    void setShellDirectory(const std::filesystem::path& directory);

    // A path rule whose match cannot be decided in time (the pattern hits
    // the regular-expression limits) makes the call ask, or deny in dontAsk.
    PermissionDecision decide(const ToolCall& call) const;
    // Whether a deny rule of the read tools hides a path; the listing and
    // search tools leave such files out. A path a rule's pattern cannot be
    // decided on in time counts as hidden.
    bool isReadDenied(std::string_view path) const;

    static std::string describe(const PermissionRule& rule) { return rule.text(); }

    // The subcommand tests of the shell decision, public for their tests.
    // `operandsFromInput`: the command gets further operands at run time.
    bool isReadOnly(std::string_view subcommand, bool operandsFromInput = false) const;
    bool isFileCommandInsideProject(std::string_view subcommand, bool operandsFromInput = false) const;
    bool isCriticalRemoval(std::string_view subcommand, bool operandsFromInput = false) const;
    std::optional<PermissionRule> readDenyCovering(std::string_view subcommand) const;
    std::optional<PermissionRule> recursiveReadReachingDenied(std::string_view subcommand) const;
    std::optional<PermissionRule> readDenyInside(std::string_view folder) const;

private:
    using Words = std::vector<ShellCommand::Word>;
    // The folders a command of the line may run in; `unknown` when a folder
    // change cannot be followed, and then no relative path is known.
    struct Place {
        std::vector<std::string> folders;
        bool unknown = false;
        // Some command of the line may set HOME, so "~" and "$HOME" name
        // an unknown folder.
        bool homeMayChange = false;

        bool homeUnknown(std::string_view text) const
        {
            return homeMayChange && (text.starts_with('~') || text.starts_with("$HOME"));
        }
    };

    PermissionDecision decideByKind(const ToolCall& call) const;
    bool isReadDeniedByRules(std::string_view path) const;
    PermissionDecision decideGeneric(const ToolCall& call) const;
    PermissionDecision decideBash(std::string_view command, bool sandboxed) const;
    PermissionDecision decidePath(const ToolCall& call, PathToolKind kind) const;

    const std::string& shellPath() const;
    Place startPlace() const;
    Place placeOf(const ShellCommand::Analysis& analysis, const std::vector<Words>& words) const;
    std::string resolveIn(const std::string& folder, const std::string& text) const;

    // The tests on a subcommand's parsed words, with the real paths already
    // looked up for this decision.
    bool isReadOnly(const Words& words, bool operandsFromInput, const Place& place, RealPaths& real) const;
    bool isFileCommandInsideProject(const Words& words, bool operandsFromInput, const Place& place,
        RealPaths& real) const;
    bool isCriticalRemoval(const Words& words, bool operandsFromInput, const Place& place) const;
    bool isCriticalPath(const std::string& path) const;
    bool namesCriticalPath(const ShellCommand::Word& word, const Place& place) const;
    std::optional<PermissionRule> readDenyCovering(std::string_view subcommand, const Words& words,
        const Place& place, RealPaths& real) const;
    std::optional<PermissionRule> recursiveReadReachingDenied(const Words& words, const Place& place) const;

    // Every path a word may name, one per folder of the place; absent when
    // its value is unknown.
    std::optional<std::vector<std::string>> certainPaths(const ShellCommand::Word& word, const Place& place) const;
    bool certainlyInsideProject(const ShellCommand::Word& word, const Place& place, RealPaths& real) const;
    bool pathArgsInsideProject(const Words& words, std::size_t from, const Place& place, RealPaths& real) const;
    bool reachesNestedRepository(const Place& place) const;
    bool hasReadToolDenyRule() const;
    // The index of a git command's verb, after "-C <folder>" pairs, which
    // move `place`; with `folderInside`, each folder must lie in the project.
    std::optional<std::size_t> gitVerb(const Words& words, bool folderInside, Place& place, RealPaths& real) const;
    std::optional<PermissionRule> readDenyMatching(const std::string& resolved, RealPaths& real) const;

    std::string m_shellPath;
};

} // namespace zephra
