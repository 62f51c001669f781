#include "ZephraCodeKit/Sandbox/NestedRepositories.h"

#include "ZephraModelKit/Support/FileDescriptor.h"

#include "ZephraCodeKit/Sandbox/ProtectedNames.h"

#include <cstring>
#include <deque>
#include <optional>
#include <string_view>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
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

struct NestedRepositories::Tree {
    std::unordered_map<std::string, Folder> folders;
    std::size_t readLastTime = 0;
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

        const Folder* folder = nullptr;
        const char* relative = depth == 0 ? "." : path.c_str() + root.size() + 1;
        auto known = tree->folders.find(path);
        struct stat info {};
        if (known != tree->folders.end() && known->second.settled
            && ::fstatat(rootFolder.get(), relative, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode)
            && Stamp(info) == known->second.stamp) {
            auto node = tree->folders.extract(known);
            folder = &reached.insert(std::move(node)).position->second;
        } else {
            ++tree->readLastTime;
            auto read = readFolder(rootFolder.get(), relative, settledBefore);
            if (!read)
                continue;
            folder = &(reached[path] = std::move(*read));
        }

        if (depth > 0 && folder->git != GitEntry::none)
            found.push_back({ path + "/.git", folder->git == GitEntry::folder });
        if (depth + 1 < maxDepth) {
            for (const auto& name : folder->subfolders)
                queue.push_back({ path + "/" + name, depth + 1 });
        }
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
