#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace zephra {

// The links to other repositories ("gitlinks") in the index of each git
// root. git run outside the sandbox later (the user's "git status") goes
// into the repository such a link names and obeys its configuration. A
// repository that a sandboxed command made, or moved or changed, while its
// configuration was not protected, must not be reached that way: after the
// command, a link whose repository is not the one that was there before is
// taken out of the index (the files stay; the model is told nothing else
// changed). The index itself stays writable: git add and commit work.
//
// The links of each index are kept between commands and read again (git
// ls-files) only when the index file has changed. Thread-safe.
class SubmoduleLinks {
public:
    // What a link leads to: the `.git` entry at its path, the git folder
    // that entry names, and that folder's configuration. Zeros when absent.
    struct Target {
        unsigned long entryDevice = 0, entryInode = 0;
        long entryChanged = 0, entryChangedNanoseconds = 0;
        unsigned long folderDevice = 0, folderInode = 0;
        unsigned long configDevice = 0, configInode = 0;
        long configChanged = 0, configChangedNanoseconds = 0;
        bool operator==(const Target&) const = default;
    };

    struct Snapshot {
        // Root, then each link's path (relative) and what it led to.
        std::map<std::string, std::map<std::string, Target>> roots;
    };

    // Before a command: the links of each root, and the repositories whose
    // configuration the command cannot change (`repositories`, their
    // ".../.git" entries), which a new link may name.
    Snapshot take(const std::vector<std::string>& gitRoots, const std::vector<std::string>& repositories);
    // After the command's sandbox has ended: takes out the links that lead
    // elsewhere than before, or that are new and lead to a repository;
    // returns them as root + "/" + path.
    std::vector<std::string> refuseChanged(const Snapshot& before);

    static constexpr const char* gitExecutable = "/usr/bin/git";

private:
    struct Index {
        std::string identity; // of the index file when read
        std::vector<std::string> links;
    };
    const std::vector<std::string>& links(const std::string& root);

    std::mutex m_mutex;
    std::map<std::string, Index> m_indexes;
};

} // namespace zephra
