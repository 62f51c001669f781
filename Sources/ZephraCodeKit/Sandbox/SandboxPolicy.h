#pragma once

#include "ZephraCodeKit/Processes/SpawnSupport.h"
#include "ZephraCodeKit/Sandbox/NestedRepositories.h"
#include "ZephraCodeKit/Sandbox/SubmoduleLinks.h"

#include <filesystem>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace zephra {

struct SandboxConfig;

// The confinement of the agent's shell commands: where they may write, what
// they may never write or read, and whether they reach the network. Rendered
// for bubblewrap: the root read-only, writable roots bound read-write,
// protected paths bound read-only over them, credential paths hidden, the
// network namespace unshared when the network is off; always a new session, a
// PID namespace with its own /proc and a system-call filter (SandboxFilter).
// All paths are absolute and canonical (see SandboxPath::canonical).
class SandboxPolicy {
public:
    std::vector<std::string> writableRoots;
    std::vector<std::string> denyWrite;
    std::vector<std::string> denyRead;
    bool allowNetwork = true;
    // The sandbox runner: the bubblewrap binary.
    std::string executable;
    // Roots of git working trees whose repository links are protected.
    std::vector<std::string> gitRoots;
    // What the walks for nested repositories found, kept between commands;
    // shared by copies (it is kept per root).
    std::shared_ptr<NestedRepositories> nestedRepositories = std::make_shared<NestedRepositories>();
    // The roots' links to other repositories, checked after each command;
    // shared by copies.
    std::shared_ptr<SubmoduleLinks> submoduleLinks = std::make_shared<SubmoduleLinks>();

    // The rules only, not what was found under them.
    bool operator==(const SandboxPolicy& other) const
    {
        return writableRoots == other.writableRoots && denyWrite == other.denyWrite && denyRead == other.denyRead
            && allowNetwork == other.allowNetwork && executable == other.executable && gitRoots == other.gitRoots;
    }

    // Names relative to the project root (and every worktree root).
    static const std::vector<std::string>& projectWriteProtected();
    // Names relative to the home folder.
    static const std::vector<std::string>& homeWriteProtected();
    static const std::vector<std::string>& credentialFolders();
    static const std::vector<std::string>& packageCaches();
    // Always writable, absolute: the shared temporary folders and the user's
    // private temporary folder.
    static const std::vector<std::string>& temporaryFolders();

    static constexpr const char* defaultExecutable = "/usr/bin/bwrap";
    // The descriptor bubblewrap reads the system-call filter from.
    static constexpr int filterDescriptor = 3;
    // The settings pane shows the sandbox as available on this system.
    static constexpr bool hostHasSandbox = true;

    // The session's policy. `config.enabled` is not consulted: the caller
    // decides whether to make a policy at all.
    static SandboxPolicy make(const std::filesystem::path& project, const std::filesystem::path& home,
        const SandboxConfig& config, const std::vector<std::string>& additionalDirectories);

    // A copy that also covers a git worktree.
    SandboxPolicy adding(std::string_view worktreeRoot) const;

    // The bubblewrap arguments that confine one command (everything before
    // the command itself); existing `alsoWritable` files are writable for this
    // command only. For a look at the rules: commands run through wrap().
    std::vector<std::string> profile(const std::vector<std::string>& alsoWritable) const;

    struct Wrapped {
        std::string executable;
        std::vector<std::string> arguments;
        // Keep it until the command's sandbox has ended: it holds the files
        // made to cover protected paths that did not exist, and releasing it
        // removes them and takes out of the index any link to a repository
        // the command made or changed (see SubmoduleLinks).
        std::shared_ptr<const void> mountPoints;
        // Files the runner must find open in its child: the system-call filter.
        std::vector<InheritedFile> inheritedFiles;
        bool operator==(const Wrapped& other) const
        {
            return executable == other.executable && arguments == other.arguments;
        }
    };
    // The runner and its full argument list for running `executable` with
    // `arguments` inside the sandbox.
    Wrapped wrap(const std::string& executable, const std::vector<std::string>& arguments,
        const std::vector<std::string>& alsoWritable) const;

    // True when the runner can really confine a command here: one real run is
    // tried (user namespaces may be blocked) and its answer kept per runner.
    // Throws CancellationError when `token` fires during the trial.
    bool isAvailable(const std::stop_token& token = {}) const;
};

} // namespace zephra
