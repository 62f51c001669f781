#include "ZephraCodeKit/Sandbox/SandboxPolicy.h"

#include "ZephraModelKit/Support/Cancellation.h"
#include "ZephraModelKit/Support/FileContent.h"
#include "ZephraModelKit/Support/FileDescriptor.h"

#include "ZephraCodeKit/Processes/ProcessRunner.h"
#include "ZephraCodeKit/Processes/UserTemporaryFolder.h"
#include "ZephraCodeKit/Sandbox/ProtectedNames.h"
#include "ZephraCodeKit/Sandbox/SandboxConfig.h"
#include "ZephraCodeKit/Sandbox/SandboxFilter.h"
#include "ZephraCodeKit/Sandbox/SandboxMountPoints.h"
#include "ZephraCodeKit/Sandbox/SandboxPath.h"
#include "ZephraModelKit/Support/HostPath.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <map>
#include <mutex>
#include <system_error>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zephra {

namespace {

using Arguments = std::vector<std::string>;

enum class Kind { missing, folder, other };

Kind kindOf(const std::string& path)
{
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0)
        return Kind::missing;
    return S_ISDIR(info.st_mode) ? Kind::folder : Kind::other;
}

std::string parentOf(const std::string& path)
{
    auto slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0)
        return "/";
    return path.substr(0, slash);
}

std::size_t depthOf(const std::string& path)
{
    return static_cast<std::size_t>(std::count(path.begin(), path.end(), '/'));
}

bool contains(const std::vector<std::string>& list, const std::string& entry)
{
    return std::find(list.begin(), list.end(), entry) != list.end();
}

// What the rules need besides the policy: a file nobody may read, to mount
// over hidden files, and the system-call filter. Kept in the user's private
// folder, itself protected in every sandbox.
struct SupportFiles {
    std::string folder;
    std::string unreadable;
    std::string filter;
};

SupportFiles supportFiles(bool allowNetwork)
{
    SupportFiles files;
    files.folder = userTemporaryFolder().string() + "/sandbox";
    files.unreadable = files.folder + "/unreadable";
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    // Without them the mounts would fail later with a less telling error.
    auto makeFolder = [](const std::string& path, mode_t mode) {
        if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST)
            throw std::system_error(errno, std::generic_category(), "cannot create " + path);
    };
    makeFolder(files.folder, 0700);
    if (kindOf(files.unreadable) == Kind::missing) {
        FileDescriptor file(::open(files.unreadable.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0));
        if (!file.valid() && errno != EEXIST)
            throw std::system_error(errno, std::generic_category(), "cannot create " + files.unreadable);
    }
    files.filter = SandboxFilter::file(files.folder, allowNetwork);
    return files;
}

// The deepest writable root that holds `path`.
std::optional<std::string> enclosingRoot(const std::string& path, const std::vector<std::string>& roots)
{
    std::optional<std::string> best;
    for (const auto& root : roots) {
        if (HostPath::hasPrefix(path, root) && (!best || root.size() > best->size()))
            best = root;
    }
    return best;
}

class Renderer {
public:
    Renderer(const SandboxPolicy& policy, SandboxMountPoints::Lease* lease)
        : m_policy(policy)
        , m_lease(lease)
        , m_support(supportFiles(policy.allowNetwork))
    {
    }

    const std::string& filterFile() const { return m_support.filter; }
    // The nested repositories covered: their ".git" entries.
    const std::vector<std::string>& repositories() const { return m_repositories; }

    Arguments render(const std::vector<std::string>& alsoWritable)
    {
        // A new session: no controlling terminal to type into. Its own PID
        // namespace: no other process to see, signal or trace. Ending bwrap
        // (the runner signals its group) ends the namespace with everything
        // the command started.
        add({ "--die-with-parent", "--new-session", "--cap-drop", "ALL", "--unshare-pid" });
        if (!m_policy.allowNetwork)
            add({ "--unshare-net" });
        add({ "--ro-bind", "/", "/" });
        for (const auto& root : m_policy.writableRoots) {
            if (usable(root) && kindOf(root) != Kind::missing && !contains(m_writable, root))
                m_writable.push_back(root);
        }
        for (const auto& file : alsoWritable) {
            if (usable(file) && !enclosingRoot(file, m_writable) && kindOf(file) != Kind::missing)
                m_writable.push_back(file);
        }
        collectProtected();
        bindWritable();
        add({ "--dev", "/dev", "--proc", "/proc" });
        // The kernel lets user 0 write most of /proc/sys without any
        // capability, so as root the new /proc would change the host.
        // Bubblewrap covers only what it sees as writable, and /proc/sys
        // looks read-only to its test.
        for (const char* entry : kernelSettingsInProc)
            add({ "--ro-bind-try", std::string("/proc/") + entry, std::string("/proc/") + entry });
        bindFoldersInPlace();
        for (const auto& [path, content] : m_standIns) {
            bool present = kindOf(path) != Kind::missing;
            if (m_lease && (SandboxMountPoints::Lease::isHeldPlaceholder(path) || !present))
                present = m_lease->holdFile(path, content) || kindOf(path) != Kind::missing;
            if (present)
                add({ "--ro-bind", path, path });
        }
        for (const auto& path : m_policy.denyRead)
            hide(path);
        add({ "--seccomp", std::to_string(SandboxPolicy::filterDescriptor) });
        return std::move(m_arguments);
    }

private:
    void add(std::initializer_list<std::string> pieces) { m_arguments.insert(m_arguments.end(), pieces); }

    static bool usable(const std::string& path)
    {
        return path.starts_with('/') && path.find('\0') == std::string::npos;
    }

    // Each mount costs time: a root inside another is bound again only when
    // it holds protected paths (as a mount point it cannot be renamed away
    // from them).
    void bindWritable()
    {
        for (const auto& root : m_writable) {
            bool nested = std::any_of(m_writable.begin(), m_writable.end(),
                [&](const auto& other) { return other != root && HostPath::hasPrefix(root, other); });
            bool guards = std::any_of(m_protected.begin(), m_protected.end(),
                [&](const auto& path) { return enclosingRoot(path, m_writable) == root; });
            if (!nested || guards)
                add({ "--bind", root, root });
        }
    }

    // A protected path matters only where a command could write it: inside a
    // writable root, or above one.
    bool reachable(const std::string& path) const
    {
        if (enclosingRoot(path, m_writable))
            return true;
        return std::any_of(m_writable.begin(), m_writable.end(),
            [&](const auto& root) { return HostPath::hasPrefix(root, path); });
    }

    void collectProtected()
    {
        auto note = [&](const std::string& path) {
            if (usable(path) && !contains(m_protected, path) && reachable(path))
                m_protected.push_back(path);
        };
        for (const auto& path : m_policy.denyWrite)
            note(path);
        for (const auto& root : m_policy.gitRoots) {
            std::string git = root + "/.git";
            if (!reachable(git))
                continue;
            switch (kindOf(git)) {
            case Kind::folder:
                // Bound onto itself: a mount point cannot be removed or renamed.
                m_inPlace.push_back(git);
                if (std::string link = git + "/commondir";
                    kindOf(link) != Kind::missing && !SandboxMountPoints::Lease::isHeldPlaceholder(link))
                    note(link);
                else
                    // A link of a repository to itself: git reads it as no
                    // link at all, and it cannot be made to point elsewhere.
                    m_standIns.push_back({ git + "/commondir", ".\n" });
                noteRepository(git, note, true, 0);
                break;
            case Kind::other:
                note(git);
                break;
            case Kind::missing:
                note(git);
                break;
            }
            noteNestedRepositories(root, note);
        }
        note(m_support.folder);
        // A path below another protected path is covered by that one's
        // mount, unless a folder between them is writable again.
        std::vector<std::string> uncovered;
        for (const auto& path : m_protected) {
            if (!readOnlyAbove(path))
                uncovered.push_back(path);
        }
        m_protected = std::move(uncovered);
    }

    // True when the nearest folder above `path` that gets a mount of its own
    // (protected or writable again) is a protected one.
    bool readOnlyAbove(const std::string& path) const
    {
        const std::string* nearest = nullptr;
        bool readOnly = false;
        auto consider = [&](const std::vector<std::string>& list, bool protectedList) {
            for (const auto& other : list) {
                if (other != path && HostPath::hasPrefix(path, other) && (!nearest || other.size() > nearest->size())) {
                    nearest = &other;
                    readOnly = protectedList;
                }
            }
        };
        consider(m_protected, true);
        consider(m_rewritable, false);
        return readOnly;
    }

    bool existsAndIsNotOurs(const std::string& path) const
    {
        return kindOf(path) != Kind::missing && !SandboxMountPoints::Lease::isHeldPlaceholder(path);
    }

    // Git reads "config.worktree" files only once the repository's own
    // configuration (protected) enables them.
    static bool enablesPerWorktreeConfiguration(const std::string& config)
    {
        // Without blocking on a FIFO a command may have put there.
        FileDescriptor fd(::open(config.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        if (!fd.valid())
            return errno != ENOENT && errno != ENOTDIR;
        struct stat info {};
        if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode))
            return true;
        std::optional<std::string> text;
        try {
            text = readWholeFile(fd.get(), 1 << 20);
        } catch (const std::exception&) {
            return true; // unreadable or huge: assume so
        }
        std::transform(text->begin(), text->end(), text->begin(),
            [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        return text->find("worktreeconfig") != std::string::npos;
    }

    // Protected when present; when missing and enabled, an empty stand-in
    // keeps the command from making one.
    template<typename Note>
    void notePerWorktreeConfiguration(const std::string& path, Note& note, bool enabled)
    {
        if (existsAndIsNotOurs(path))
            note(path);
        else if (enabled)
            m_standIns.push_back({ path, "" });
    }

    // What in a git folder makes git run code or read from elsewhere: its
    // configuration and hooks (a root's own are in the policy's list), the
    // links of its worktrees and their configuration, and the same in every
    // submodule repository kept below "modules".
    template<typename Note>
    void noteRepository(const std::string& git, Note& note, bool ofRoot, int nesting)
    {
        if (!ofRoot) {
            note(git + "/config");
            note(git + "/hooks");
            if (existsAndIsNotOurs(git + "/commondir"))
                note(git + "/commondir");
        }
        bool perWorktree = enablesPerWorktreeConfiguration(git + "/config");
        notePerWorktreeConfiguration(git + "/config.worktree", note, perWorktree);
        forEachEntry(git + "/worktrees", [&](const std::string& path, bool isFolder) {
            if (!isFolder)
                return;
            for (const char* link : { "/commondir", "/gitdir" }) {
                if (kindOf(path + link) != Kind::missing)
                    note(path + link);
            }
            notePerWorktreeConfiguration(path + "/config.worktree", note, perWorktree);
        });
        // The submodules' repositories: git outside runs in one it finds
        // there ("git submodule update" takes one made in advance), so
        // the folder is read-only and only the repositories that are there
        // are writable again (their configuration and hooks stay read-only).
        // A root's folder is covered even when missing.
        std::string modules = git + "/modules";
        if (ofRoot || kindOf(modules) == Kind::folder)
            note(modules);
        noteModules(modules, note, nesting);
    }

    // A submodule's name may hold "/": a folder without HEAD holds further
    // repositories rather than being one.
    template<typename Note>
    void noteModules(const std::string& modules, Note& note, int nesting)
    {
        if (nesting >= maxModuleNesting)
            return;
        forEachEntry(modules, [&](const std::string& path, bool isFolder) {
            if (!isFolder)
                return;
            if (kindOf(path + "/HEAD") != Kind::missing) {
                m_rewritable.push_back(path);
                noteRepository(path, note, false, nesting + 1);
            } else {
                noteModules(path, note, nesting + 1);
            }
        });
    }

    // Repositories below the top of a root (nested clones, the links of
    // submodules' working trees) run their configuration whenever git runs
    // in them, or recurses into them from the root. Only what exists when
    // the command starts can be covered: a mount needs its path. What is in
    // their git folders is looked at anew every time: it changes without
    // any walked folder changing.
    template<typename Note>
    void noteNestedRepositories(const std::string& root, Note& note)
    {
        auto walks = m_policy.nestedRepositories ? m_policy.nestedRepositories : std::make_shared<NestedRepositories>();
        for (const auto& found : walks->find(root)) {
            m_repositories.push_back(found.path);
            if (found.isFolder)
                noteRepository(found.path, note, false, 0);
            else
                note(found.path);
        }
    }

    // Calls `body(path, isFolder)` for each entry; a link is not a folder.
    template<typename Body>
    static void forEachEntry(const std::string& folderPath, Body&& body)
    {
        struct Closer {
            void operator()(DIR* folder) const { ::closedir(folder); }
        };
        std::unique_ptr<DIR, Closer> folder(::opendir(folderPath.c_str()));
        if (!folder)
            return;
        while (auto* entry = ::readdir(folder.get())) {
            std::string name = entry->d_name;
            if (name == "." || name == "..")
                continue;
            std::string path = folderPath + "/" + name;
            bool isFolder = entry->d_type == DT_DIR || (entry->d_type == DT_UNKNOWN && kindOf(path) == Kind::folder);
            body(path, isFolder);
        }
    }

    static constexpr int maxModuleNesting = 8;
    // What in /proc writes to the kernel rather than to a process of the
    // sandbox.
    static constexpr const char* kernelSettingsInProc[] = { "sys", "sysrq-trigger", "irq", "bus", "fs", "pressure",
        "acpi", "scsi", "driver", "tty" };

    // The folders between a protected path and its writable root are bound
    // onto themselves, so that renaming one cannot carry the protection away
    // from the path it guards. Missing ones are made (with a lease). Then
    // every mount of these and of the protected paths, outer ones first, so
    // that a folder writable again inside a protected one stays writable.
    void bindFoldersInPlace()
    {
        for (const auto& folder : m_rewritable) {
            if (!contains(m_inPlace, folder))
                m_inPlace.push_back(folder);
        }
        for (const auto& path : m_protected) {
            auto root = enclosingRoot(path, m_writable);
            if (!root)
                continue;
            std::vector<std::string> chain;
            for (std::string folder = parentOf(path); folder.size() > root->size(); folder = parentOf(folder))
                chain.push_back(folder);
            std::reverse(chain.begin(), chain.end());
            for (const auto& folder : chain) {
                if (contains(m_protected, folder) || (!contains(m_rewritable, folder) && readOnlyAbove(folder)))
                    continue; // mounted read-only anyway
                Kind kind = kindOf(folder);
                if (kind == Kind::missing && m_lease && m_lease->holdFolder(folder))
                    kind = Kind::folder;
                if (kind != Kind::folder)
                    break;
                if (!contains(m_inPlace, folder))
                    m_inPlace.push_back(folder);
            }
        }
        std::vector<std::pair<std::string, bool>> mounts;
        for (const auto& folder : m_inPlace)
            mounts.push_back({ folder, false });
        for (const auto& path : m_protected)
            mounts.push_back({ path, true });
        std::stable_sort(mounts.begin(), mounts.end(),
            [](const auto& a, const auto& b) { return depthOf(a.first) < depthOf(b.first); });
        for (const auto& [path, readOnly] : mounts) {
            if (readOnly)
                protect(path);
            else if (!contains(m_protected, path) && (contains(m_rewritable, path) || !readOnlyAbove(path)))
                add({ "--bind", path, path });
        }
    }

    void protect(const std::string& path)
    {
        Kind kind = kindOf(path);
        if (kind != Kind::missing && !SandboxMountPoints::Lease::isHeldPlaceholder(path)) {
            add({ "--ro-bind", path, path });
            return;
        }
        if (kindOf(parentOf(path)) != Kind::folder)
            return; // below a file or a folder we could not make: cannot be created
        // Nothing can be made in its place or below it. A folder's name gets
        // an empty folder (git skips an empty ".git" and looks further up);
        // any other name an empty file, so that whoever reads it meanwhile
        // ("~/.gitconfig") finds an empty file, never a folder.
        if (m_lease) {
            bool held = namesAFolder(path) ? m_lease->holdFolder(path) : m_lease->holdFile(path, "");
            if (!held && kindOf(path) == Kind::missing)
                return;
        }
        add({ "--ro-bind", path, path });
    }

    static bool namesAFolder(const std::string& path)
    {
        static const std::vector<std::string> suffixes = [] {
            std::vector<std::string> list { "/.git/hooks", "/.git/modules", "/.ssh", "/.config/git",
                "/.config/autostart", "/.config/systemd/user" };
            for (const auto& name : ProtectedNames::folders())
                list.push_back("/" + name);
            return list;
        }();
        return std::any_of(
            suffixes.begin(), suffixes.end(), [&](const auto& suffix) { return path.ends_with(suffix); });
    }

    void hide(const std::string& path)
    {
        if (!usable(path))
            return;
        switch (kindOf(path)) {
        case Kind::missing:
            return;
        case Kind::folder:
            add({ "--perms", "0000", "--tmpfs", path, "--remount-ro", path });
            return;
        case Kind::other:
            add({ "--ro-bind", m_support.unreadable, path });
            return;
        }
    }

    const SandboxPolicy& m_policy;
    SandboxMountPoints::Lease* m_lease;
    SupportFiles m_support;
    Arguments m_arguments;
    std::vector<std::string> m_writable;
    std::vector<std::string> m_protected;
    std::vector<std::string> m_inPlace;
    std::vector<std::string> m_repositories;
    // Repositories inside a protected folder that git must still write.
    std::vector<std::string> m_rewritable;
    std::vector<std::pair<std::string, std::string>> m_standIns;
};

// Names below a canonical folder: resolving each name whole would walk every
// component of the folder again (a readlink each), hundreds per start.
std::vector<std::string> below(const std::string& folder, const std::vector<std::string>& names)
{
    std::vector<std::string> result;
    for (const auto& name : names)
        result.push_back(SandboxPath::canonicalBelow(folder, name));
    return result;
}

std::vector<std::string> resolved(const std::filesystem::path& home, const std::vector<std::string>& entries)
{
    std::vector<std::string> result;
    for (const auto& entry : entries) {
        std::string path = entry.starts_with("~/") ? home.string() + entry.substr(1) : entry;
        result.push_back(SandboxPath::canonical(path));
    }
    return result;
}

void append(std::vector<std::string>& list, const std::vector<std::string>& more)
{
    list.insert(list.end(), more.begin(), more.end());
}

} // namespace

const std::vector<std::string>& SandboxPolicy::projectWriteProtected()
{
    // Git must write its objects, refs and index: of its folder only what
    // runs code or points elsewhere is protected.
    static const std::vector<std::string> names = [] {
        std::vector<std::string> list { ".git/hooks", ".git/config" };
        for (const auto& name : ProtectedNames::folders()) {
            if (name != ".git")
                list.push_back(name);
        }
        append(list, ProtectedNames::files());
        return list;
    }();
    return names;
}

const std::vector<std::string>& SandboxPolicy::homeWriteProtected()
{
    // Login items live in the XDG autostart and systemd user folders here.
    // A protected name that is or holds a package cache is left to the
    // cache's own rule: the cache must stay writable.
    static const std::vector<std::string> names = [] {
        std::vector<std::string> list { ".zephra", ".claude", ".ssh", ".zshrc", ".zshenv", ".zprofile", ".zlogin",
            ".bashrc", ".bash_profile", ".profile", ".gitconfig", ".config/git", ".config/autostart",
            ".config/systemd/user" };
        auto holdsACache = [](const std::string& name) {
            return std::any_of(packageCaches().begin(), packageCaches().end(),
                [&](const auto& cache) { return cache == name || cache.starts_with(name + "/"); });
        };
        for (const auto& name : projectWriteProtected()) {
            std::string top = name.substr(0, name.find('/'));
            if (!contains(list, name) && !holdsACache(top))
                list.push_back(name);
        }
        return list;
    }();
    return names;
}

const std::vector<std::string>& SandboxPolicy::credentialFolders()
{
    static const std::vector<std::string> names { ".ssh", ".aws", ".gnupg", ".netrc", ".config/gh",
        ".docker/config.json", ".local/share/keyrings" };
    return names;
}

const std::vector<std::string>& SandboxPolicy::packageCaches()
{
    static const std::vector<std::string> names { ".cache", ".npm", ".yarn", ".pnpm-store", ".local/share/pnpm",
        ".bun/install/cache", ".cargo/registry", ".cargo/git", ".gradle", ".m2", ".swiftpm", "go/pkg" };
    return names;
}

const std::vector<std::string>& SandboxPolicy::temporaryFolders()
{
    static const std::vector<std::string> folders { "/tmp", "/var/tmp",
        SandboxPath::canonical(userTemporaryFolder().string()) };
    return folders;
}

SandboxPolicy SandboxPolicy::make(const std::filesystem::path& project, const std::filesystem::path& home,
    const SandboxConfig& config, const std::vector<std::string>& additionalDirectories)
{
    // A session starts: what a killed agent left to cover missing paths goes.
    SandboxMountPoints::sweep();
    std::string root = SandboxPath::canonical(project.string());
    std::string homeFolder = SandboxPath::canonical(home.string());
    SandboxPolicy policy;
    policy.writableRoots.push_back(root);
    append(policy.writableRoots, resolved(home, additionalDirectories));
    append(policy.writableRoots, temporaryFolders());
    append(policy.writableRoots, below(homeFolder, packageCaches()));
    append(policy.writableRoots, resolved(home, config.allowWrite));
    append(policy.denyWrite, below(root, projectWriteProtected()));
    append(policy.denyWrite, below(homeFolder, homeWriteProtected()));
    append(policy.denyWrite, resolved(home, config.denyWrite));
    policy.denyRead = below(homeFolder, credentialFolders());
    append(policy.denyRead, resolved(home, config.denyRead));
    policy.allowNetwork = config.allowNetwork;
    policy.executable = defaultExecutable;
    policy.gitRoots.push_back(root);
    return policy;
}

SandboxPolicy SandboxPolicy::adding(std::string_view worktreeRoot) const
{
    SandboxPolicy copy = *this;
    std::string root = SandboxPath::canonical(worktreeRoot);
    copy.writableRoots.push_back(root);
    copy.gitRoots.push_back(root);
    append(copy.denyWrite, below(root, projectWriteProtected()));
    return copy;
}

std::vector<std::string> SandboxPolicy::profile(const std::vector<std::string>& alsoWritable) const
{
    return Renderer(*this, nullptr).render(alsoWritable);
}

SandboxPolicy::Wrapped SandboxPolicy::wrap(const std::string& program, const std::vector<std::string>& arguments,
    const std::vector<std::string>& alsoWritable) const
{
    // Ends a command: the placeholders go first, then the links are checked
    // with nothing of the sandbox left that could change them.
    struct CommandEnd {
        std::unique_ptr<SandboxMountPoints::Lease> lease = std::make_unique<SandboxMountPoints::Lease>();
        std::shared_ptr<SubmoduleLinks> links;
        SubmoduleLinks::Snapshot before;
        CommandEnd() = default;
        CommandEnd(const CommandEnd&) = delete;
        CommandEnd& operator=(const CommandEnd&) = delete;
        ~CommandEnd()
        {
            lease.reset();
            try {
                if (links)
                    links->refuseChanged(before);
            } catch (const std::exception&) {
                // Nothing to report to: the command has ended.
            }
        }
    };
    auto end = std::make_shared<CommandEnd>();
    Wrapped wrapped;
    wrapped.executable = executable;
    Renderer renderer(*this, end->lease.get());
    wrapped.arguments = renderer.render(alsoWritable);
    wrapped.inheritedFiles.push_back({ filterDescriptor, renderer.filterFile() });
    wrapped.arguments.push_back("--");
    wrapped.arguments.push_back(program);
    append(wrapped.arguments, arguments);
    if (submoduleLinks && !gitRoots.empty()) {
        end->links = submoduleLinks;
        end->before = submoduleLinks->take(gitRoots, renderer.repositories());
    }
    if (!end->lease->empty() || end->links)
        wrapped.mountPoints = std::move(end);
    return wrapped;
}

bool SandboxPolicy::isAvailable(const std::stop_token& token) const
{
    struct Answer {
        bool available = false;
        std::chrono::steady_clock::time_point at;
    };
    static std::mutex mutex;
    static std::map<std::string, Answer> answers;
    // A refusal is asked again after a while: the system may have changed.
    constexpr auto retryAfter = std::chrono::seconds(30);
    {
        std::lock_guard lock(mutex);
        auto found = answers.find(executable);
        if (found != answers.end()
            && (found->second.available || std::chrono::steady_clock::now() - found->second.at < retryAfter))
            return found->second.available;
    }
    bool available = false;
    if (::access(executable.c_str(), X_OK) == 0) {
        // User namespaces may be blocked, or /proc not mountable: only a real
        // run with every confinement a command gets tells.
        try {
            SandboxPolicy probe;
            probe.allowNetwork = false;
            probe.executable = executable;
            auto wrapped = probe.wrap("/bin/true", {}, {});
            ProcessRunner::Options options;
            options.executable = wrapped.executable;
            options.arguments = wrapped.arguments;
            options.inheritedFiles = wrapped.inheritedFiles;
            options.directory = "/";
            options.environment = { { "PATH", "/usr/bin:/bin" } };
            options.timeout = 15;
            options.maxOutputBytes = 65536;
            auto result = ProcessRunner::run(options, token);
            // A stopped probe tells nothing: it is neither kept nor answered.
            if (result.cancelled)
                throw CancellationError();
            available = !result.launchFailed && !result.timedOut && result.exitCode == 0;
        } catch (const std::system_error&) {
            available = false; // no private folder for the filter
        }
    }
    std::lock_guard lock(mutex);
    answers[executable] = { available, std::chrono::steady_clock::now() };
    return available;
}

} // namespace zephra
