#include "ZephraCodeKit/Sandbox/NestedRepositories.h"

#include "ZephraModelKit/Support/FileDescriptor.h"

#include "ZephraCodeKit/Sandbox/ProtectedNames.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <optional>
#include <string_view>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace zephra {

namespace {

struct Stamp {
    dev_t device = 0;
    ino_t inode = 0;
    timespec modified {};
    timespec changed {};

    explicit Stamp(const struct stat& info)
        : device(info.st_dev)
        , inode(info.st_ino)
        , modified(info.st_mtim)
        , changed(info.st_ctim)
    {
    }
    Stamp() = default;

    bool operator==(const Stamp& other) const
    {
        auto same = [](const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; };
        return device == other.device && inode == other.inode && same(modified, other.modified)
            && same(changed, other.changed);
    }
};

bool before(const timespec& a, const timespec& b)
{
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

enum class GitEntry : unsigned char { none, folder, other };

// One folder as last read.
struct Folder {
    Stamp stamp;
    // The stamps were older than the read by the settle time: equal stamps
    // later mean equal entries.
    bool settled = false;
    // A watch was placed on it before it was read (or its stamps compared)
    // and has told of no change since: the record holds without a look.
    bool watched = false;
    int watch = -1;
    GitEntry git = GitEntry::none;
    // Subfolders to walk into, in the order the folder lists them.
    std::vector<std::string> subfolders;
};

struct DirectoryCloser {
    void operator()(DIR* folder) const { ::closedir(folder); }
};

// Reads `path` (relative to `root`) without following a link; nullopt when
// it is no folder we can read.
std::optional<Folder> readFolder(int root, const char* path, const timespec& settledBefore)
{
    FileDescriptor fd(::openat(root, path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid())
        return std::nullopt;
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0)
        return std::nullopt;
    Folder folder;
    // Taken before the entries are listed: a change while they are makes
    // the next stamp differ.
    folder.stamp = Stamp(info);
    folder.settled = before(info.st_ctim, settledBefore) && before(info.st_mtim, settledBefore);
    int descriptor = fd.release();
    std::unique_ptr<DIR, DirectoryCloser> listing(::fdopendir(descriptor));
    if (!listing) {
        ::close(descriptor);
        return std::nullopt;
    }
    while (auto* entry = ::readdir(listing.get())) {
        std::string_view name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        bool isFolder = entry->d_type == DT_DIR;
        if (entry->d_type == DT_UNKNOWN) {
            struct stat entryInfo {};
            isFolder = ::fstatat(::dirfd(listing.get()), entry->d_name, &entryInfo, AT_SYMLINK_NOFOLLOW) == 0
                && S_ISDIR(entryInfo.st_mode);
        }
        if (name == ".git")
            folder.git = isFolder ? GitEntry::folder : GitEntry::other;
        else if (isFolder && !ProtectedNames::isFolder(name))
            folder.subfolders.emplace_back(name);
    }
    return folder;
}

} // namespace

// Watches on the folders walked, so that a walk of an unchanged tree looks
// at none of them. Used only on local file systems (a change made by another
// machine raises no event) and only while the mount table is unchanged (a
// mount over a folder raises none either); otherwise, and for any folder that
// could not be watched, the stamps decide as before.
class FolderWatches {
public:
    // Starts watching below the root open as `root`, when its file system
    // tells every change.
    void begin(int root, const struct stat& rootInfo)
    {
        if (m_events.valid() && rootInfo.st_dev == m_device && rootInfo.st_ino == m_inode)
            return;
        reset();
        struct statfs system {};
        if (::fstatfs(root, &system) != 0 || !isLocal(system.f_type))
            return;
        m_events.reset(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
        m_mounts.reset(::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC));
        if (!m_events.valid() || !m_mounts.valid()) {
            reset();
            return;
        }
        mountsChanged(); // takes the present table as seen
        m_device = rootInfo.st_dev;
        m_inode = rootInfo.st_ino;
    }

    bool active() const { return m_events.valid(); }
    void reset()
    {
        m_events.reset();
        m_mounts.reset();
        m_paths.clear();
        m_forgetAll = true;
    }

    // Calls `changed(path)` for each folder an event names since the last
    // call; false when every record must be looked at again (an overflow of
    // the queue, a change of the mount table), after which nothing is watched.
    template<typename Changed>
    bool collect(Changed&& changed)
    {
        if (!active())
            return true;
        if (mountsChanged()) {
            reset();
            return false;
        }
        alignas(struct inotify_event) char buffer[16384];
        for (;;) {
            ssize_t length = ::read(m_events.get(), buffer, sizeof buffer);
            if (length <= 0)
                return true; // EAGAIN: nothing more queued
            for (ssize_t at = 0; at < length;) {
                auto* event = reinterpret_cast<const struct inotify_event*>(buffer + at);
                at += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
                if (event->mask & IN_Q_OVERFLOW) {
                    reset();
                    return false;
                }
                auto found = m_paths.find(event->wd);
                if (found == m_paths.end() || !changesRecord(*event))
                    continue;
                for (const auto& path : found->second)
                    changed(path);
                if (event->mask & IN_IGNORED)
                    m_paths.erase(found);
            }
        }
    }

    // Watches `relative` below the root open as `root` (the same folder the
    // walk then opens); -1 when it cannot be watched.
    int add(int root, const std::string& path, const char* relative)
    {
        if (!active())
            return -1;
        std::string where = "/proc/self/fd/" + std::to_string(root) + "/" + relative;
        int watch = ::inotify_add_watch(m_events.get(), where.c_str(),
            IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ATTRIB
                | IN_ONLYDIR | IN_DONT_FOLLOW);
        if (watch < 0)
            return -1;
        auto& paths = m_paths[watch];
        if (std::find(paths.begin(), paths.end(), path) == paths.end())
            paths.push_back(path);
        return watch;
    }

    // The folder at `path` is no longer kept.
    void remove(int watch, const std::string& path)
    {
        if (watch < 0)
            return;
        auto found = m_paths.find(watch);
        if (found == m_paths.end())
            return;
        std::erase(found->second, path);
        if (found->second.empty()) {
            ::inotify_rm_watch(m_events.get(), watch);
            m_paths.erase(found);
        }
    }

    // True once after reset(): every record's watch is gone.
    bool takeForgetAll() { return std::exchange(m_forgetAll, false); }

private:
    // Whether an event can change what a folder's record holds: its ".git"
    // entry and the subfolders the walk goes into. Entries the walk passes
    // over (other files, protected folders) come and go without a new read:
    // the sandbox's own placeholders do so at every command.
    static bool changesRecord(const struct inotify_event& event)
    {
        constexpr std::uint32_t entryChanges = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB;
        if (event.len == 0 || (event.mask & ~(entryChanges | IN_ISDIR)) != 0)
            return true;
        std::string_view name(event.name);
        if (name == ".git")
            return true;
        return (event.mask & IN_ISDIR) && !ProtectedNames::isFolder(name);
    }

    static bool isLocal(decltype(statfs::f_type) type)
    {
        switch (type) {
        case EXT4_SUPER_MAGIC: // also ext2 and ext3
        case XFS_SUPER_MAGIC:
        case BTRFS_SUPER_MAGIC:
        case TMPFS_MAGIC:
        case F2FS_SUPER_MAGIC:
            return true;
        default:
            return false;
        }
    }

    // The kernel marks the table's descriptor once per change of the mount
    // table (its own or a later one).
    bool mountsChanged()
    {
        pollfd entry { m_mounts.get(), POLLPRI, 0 };
        return ::poll(&entry, 1, 0) > 0 && (entry.revents & (POLLPRI | POLLERR));
    }

    FileDescriptor m_events;
    FileDescriptor m_mounts;
    dev_t m_device = 0;
    ino_t m_inode = 0;
    std::unordered_map<int, std::vector<std::string>> m_paths;
    bool m_forgetAll = false;
};

struct NestedRepositories::Tree {
    std::unordered_map<std::string, Folder> folders;
    std::size_t readLastTime = 0;
    FolderWatches watches;
};

NestedRepositories::NestedRepositories() = default;
NestedRepositories::~NestedRepositories() = default;

std::vector<NestedRepositories::Found> NestedRepositories::find(const std::string& root)
{
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    timespec settledBefore { now.tv_sec - settleTime, now.tv_nsec };

    std::lock_guard lock(m_mutex);
    // Looked up from the root: shorter paths for the kernel to resolve.
    FileDescriptor rootFolder(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    auto& tree = m_trees[root];
    if (!tree)
        tree = std::make_unique<Tree>();
    struct stat rootInfo {};
    if (rootFolder.valid() && ::fstat(rootFolder.get(), &rootInfo) == 0)
        tree->watches.begin(rootFolder.get(), rootInfo);
    else
        tree->watches.reset();
    auto untrust = [&](const std::string& path) {
        auto folder = tree->folders.find(path);
        if (folder != tree->folders.end())
            folder->second.watched = false;
    };
    bool lost = !tree->watches.collect(untrust);
    if (tree->watches.takeForgetAll() || lost) {
        for (auto& [path, folder] : tree->folders) {
            folder.watched = false;
            folder.watch = -1;
        }
    }
    // What this walk reaches; folders it no longer reaches are forgotten.
    std::unordered_map<std::string, Folder> reached;
    reached.reserve(tree->folders.size());
    tree->readLastTime = 0;

    std::vector<Found> found;
    std::deque<std::pair<std::string, int>> queue { { root, 0 } };
    std::size_t walked = 0;
    while (!queue.empty() && walked < maxFolders) {
        std::string path = std::move(queue.front().first);
        int depth = queue.front().second;
        queue.pop_front();
        ++walked;

        Folder* folder = nullptr;
        const char* relative = depth == 0 ? "." : path.c_str() + root.size() + 1;
        auto known = tree->folders.find(path);
        if (known != tree->folders.end() && known->second.watched) {
            auto node = tree->folders.extract(known);
            folder = &reached.insert(std::move(node)).position->second;
        } else {
            // Watched first: a change after the look raises an event.
            int watch = tree->watches.add(rootFolder.get(), path, relative);
            struct stat info {};
            if (known != tree->folders.end() && known->second.settled
                && ::fstatat(rootFolder.get(), relative, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode)
                && Stamp(info) == known->second.stamp) {
                auto node = tree->folders.extract(known);
                folder = &reached.insert(std::move(node)).position->second;
            } else {
                int previous = -1;
                if (known != tree->folders.end()) {
                    previous = known->second.watch;
                    tree->folders.erase(known);
                }
                ++tree->readLastTime;
                auto read = readFolder(rootFolder.get(), relative, settledBefore);
                if (!read) {
                    tree->watches.remove(watch, path);
                    if (previous != watch)
                        tree->watches.remove(previous, path);
                    continue;
                }
                folder = &(reached[path] = std::move(*read));
                folder->watch = previous;
            }
            // The folder now at the path may be another one than before.
            if (folder->watch != watch)
                tree->watches.remove(folder->watch, path);
            folder->watch = watch;
            // Another file system below the root may not tell its changes.
            folder->watched = watch >= 0 && folder->stamp.device == rootInfo.st_dev;
        }

        if (depth > 0 && folder->git != GitEntry::none)
            found.push_back({ path + "/.git", folder->git == GitEntry::folder });
        if (depth + 1 < maxDepth) {
            for (const auto& name : folder->subfolders)
                queue.push_back({ path + "/" + name, depth + 1 });
        }
    }
    for (const auto& [path, folder] : tree->folders) {
        if (folder.watch >= 0)
            tree->watches.remove(folder.watch, path);
    }
    tree->folders = std::move(reached);
    return found;
}

std::size_t NestedRepositories::foldersReadLastTime(const std::string& root) const
{
    std::lock_guard lock(m_mutex);
    auto tree = m_trees.find(root);
    return tree == m_trees.end() ? 0 : tree->second->readLastTime;
}

} // namespace zephra
