#pragma once

#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace zephra {

// The repositories below a root that git may run in: each `.git` entry (a
// nested clone's folder, a submodule's link file) found by a walk that is
// breadth first, follows no link, skips the protected folders (and `.git`
// folders themselves), reads at most `maxFolders` folders and goes
// `maxDepth` levels deep. The root's own `.git` is not reported.
//
// The walk is repeated before every sandboxed command, so its result is
// kept: each folder read with its identity and time stamps. A later walk
// takes a folder's entries from the record after one lstat() shows the same
// stamps (adding, removing or renaming an entry changes the folder's ctime,
// which no unprivileged program can set back), and reads it again otherwise.
// A stamp within `settleTime` of the read counts as changed: a later change
// in the same tick of the file system's clock would leave it equal.
// On a local file system each folder is also watched (inotify) from before
// it is read: while its watch tells of no change and the mount table stays
// as it was, its record is taken without even the lstat().
// Thread-safe; walks of one object run one at a time.
class NestedRepositories {
public:
    struct Found {
        std::string path; // ".../.git"
        bool isFolder = false;
        bool operator==(const Found&) const = default;
    };

    static constexpr int maxDepth = 8;
    static constexpr std::size_t maxFolders = 2000;
    // Covers a coarse clock tick and the 2-second stamps of FAT.
    static constexpr std::time_t settleTime = 3;

    NestedRepositories();
    ~NestedRepositories();
    NestedRepositories(const NestedRepositories&) = delete;
    NestedRepositories& operator=(const NestedRepositories&) = delete;

    // The `.git` entries below `root` as they are now, shallow ones first.
    std::vector<Found> find(const std::string& root);

    // Folders the last walk of `root` read again rather than took from the
    // record (zero after the first walk of an unchanged, settled tree).
    std::size_t foldersReadLastTime(const std::string& root) const;

private:
    struct Tree;
    mutable std::mutex m_mutex;
    std::map<std::string, std::unique_ptr<Tree>> m_trees;
};

} // namespace zephra
