#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zephra {

// Bubblewrap can only mount over a path that exists. To keep a missing
// protected path unwritable, the sandbox makes an empty file there (a file,
// never a folder: "~/.gitconfig" must stay readable as one), or a file with
// harmless content, and any missing folders above it, and mounts it
// read-only. This process-wide record knows which of those we made and how
// many running sandboxes rely on each; when the last one ends, what is still
// as we made it is removed. Never removed while another sandbox of this
// process uses it: unlinking a mount point detaches its mounts in every other
// mount namespace.
//
// Each one is written to a journal in the user's private folder before it
// is made, so that what a killed process left behind is removed by the
// next sweep (at the next session start).
class SandboxMountPoints {
public:
    // Collects the folders of one command; releasing the last reference to
    // the lease (after the command's sandbox has ended) lets them go.
    class Lease {
    public:
        Lease() = default;
        ~Lease();
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;

        // Makes the folder when missing (its parent must exist) or takes one
        // that another lease made, and holds it. False when the path exists
        // and is not ours, or cannot be made.
        bool holdFolder(const std::string& path);
        // The same for a file made with `content`; removed at the end only
        // while it still holds exactly that.
        bool holdFile(const std::string& path, const std::string& content);
        bool empty() const { return m_held.empty(); }
        // True when `path` is a folder that some lease made and still holds.
        static bool isHeldPlaceholder(const std::string& path);

    private:
        std::vector<std::string> m_held; // in the order made: parents first
    };

    static std::mutex& mutex();

    // Removes what ended processes made and left (killed before their
    // sandboxes ended), as their journals in `journalFolder()` say, and
    // those journals. What has changed since it was made stays.
    static void sweep();
    static std::string journalFolder();
};

} // namespace zephra
