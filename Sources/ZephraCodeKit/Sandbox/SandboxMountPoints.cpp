#include "ZephraCodeKit/Sandbox/SandboxMountPoints.h"

#include "ZephraModelKit/Support/FileContent.h"
#include "ZephraModelKit/Support/FileDescriptor.h"

#include "ZephraCodeKit/Processes/UserTemporaryFolder.h"

#include <algorithm>
#include <cerrno>
#include <map>
#include <optional>
#include <set>
#include <string_view>

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>

#include <sys/stat.h>
#include <unistd.h>

namespace zephra {

namespace {

struct DirectoryCloser {
    void operator()(DIR* listing) const { ::closedir(listing); }
};

struct Record {
    int holders = 0;
    std::optional<std::string> fileContent; // a file we made, else a folder
    std::string stashed; // where a folder moved in from (see FolderStash), if it did
};

// Whether `path` is a file holding exactly `content`. Most placeholders are
// empty, and for them its size tells without opening it.
bool holdsExactly(const std::string& path, const std::string& content)
{
    try {
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)
            || static_cast<std::size_t>(info.st_size) != content.size())
            return false;
        return content.empty() || readFileIfPresent(path, content.size() + 1) == content;
    } catch (const std::exception&) {
        return false;
    }
}

// Never destroyed: a background job's thread may release its lease while
// the process exits.
std::map<std::string, Record>& records()
{
    static auto* map = new std::map<std::string, Record>;
    return *map;
}

// Field 22 of /proc/<pid>/stat: with the pid, it names one process for the
// life of the system (a pid alone is reused).
std::optional<std::string> startTimeOf(pid_t pid)
{
    std::optional<std::string> stat;
    try {
        stat = readFileIfPresent("/proc/" + std::to_string(pid) + "/stat", 4096);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (!stat)
        return std::nullopt;
    auto end = stat->rfind(')');
    if (end == std::string::npos)
        return std::nullopt;
    // After the command's name: state is field 3, the start time field 22.
    std::size_t at = end + 2;
    for (int field = 3; field < 22 && at != std::string::npos; ++field) {
        at = stat->find(' ', at);
        if (at != std::string::npos)
            ++at;
    }
    if (at == std::string::npos)
        return std::nullopt;
    return stat->substr(at, stat->find(' ', at) - at);
}

bool writeWhole(int fd, const std::string& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t count = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return false;
        done += static_cast<std::size_t>(count);
    }
    return true;
}

// The journal of this process: entries "+", kind ('d' folder, 'f' file),
// path, NUL, content, NUL before a thing is made, and "-", path, NUL, NUL
// after it is gone. Emptied when nothing is held; made once and kept open
// while the process runs, so a command costs no file made and removed (a
// sweep removes the empty journal of an ended process). Guarded by the mutex.
class Journal {
public:
    // False when it cannot be written.
    bool add(char kind, const std::string& path, const std::string& content)
    {
        if (!m_file.valid()) {
            auto start = startTimeOf(::getpid());
            if (!start)
                return false;
            try {
                std::string folder = SandboxMountPoints::journalFolder();
                std::string parent = folder.substr(0, folder.rfind('/'));
                if (::mkdir(parent.c_str(), 0700) != 0 && errno != EEXIST)
                    return false;
                if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
                    return false;
                m_path = folder + "/" + std::to_string(::getpid()) + "-" + *start;
            } catch (const std::exception&) {
                return false;
            }
            m_file = FileDescriptor(::open(m_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600));
            if (!m_file.valid())
                return false;
        }
        return writeWhole(m_file.get(), std::string("+") + kind + path + '\0' + content + '\0');
    }

    // The entry of each path in `paths`, gone, in one write.
    void remove(const std::vector<std::string>& paths)
    {
        if (!m_file.valid() || paths.empty())
            return;
        std::string entries;
        for (const auto& path : paths)
            entries += "-" + path + '\0' + '\0';
        writeWhole(m_file.get(), entries);
    }

    // Nothing is held any more: nothing for a sweep to do.
    void clear()
    {
        if (m_file.valid() && ::ftruncate(m_file.get(), 0) != 0) {
            m_file = FileDescriptor();
            ::unlink(m_path.c_str());
        }
    }

    // Written and open: entries reach it.
    bool isOpen() const { return m_file.valid(); }
    const std::string& path() const { return m_path; }

private:
    FileDescriptor m_file;
    std::string m_path;
};

Journal& journal()
{
    static auto* instance = new Journal;
    return *instance;
}

std::string stashFolderOf(const std::string& journalPath)
{
    return journalPath + ".stash";
}

// Empty folders made once in this process's stash beside its journal, moved
// into place for a command and back after it. Where the file system frees a
// folder's block at once (ext4 mounted with "discard" waits for the device),
// making and removing a folder costs milliseconds; moving one costs
// microseconds. A move works only within one mount: elsewhere, and whenever a
// move fails, the folder is made and removed in place. Guarded by the mutex.
class FolderStash {
public:
    // Moves an empty folder to `path`, which must not exist; false when it
    // cannot (nothing was changed). `origin` is where it came from.
    bool moveIn(const std::string& path, std::string& origin)
    {
        std::string parent = path.substr(0, path.rfind('/'));
        // Without a journal a sweep would never find the stash.
        if (!journal().isOpen() || m_elsewhere.contains(parent))
            return false;
        std::string entry;
        if (!m_free.empty()) {
            entry = std::move(m_free.back());
            m_free.pop_back();
        } else if (!make(entry)) {
            return false;
        }
        if (::renameat2(AT_FDCWD, entry.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) {
            origin = std::move(entry);
            return true;
        }
        // Another mount, or a file system that cannot move without replacing.
        if (errno == EXDEV || errno == EINVAL || errno == ENOSYS)
            m_elsewhere.insert(parent);
        // Kept unless it may be gone itself (something cleared the stash).
        if (errno == EEXIST || errno == EXDEV || errno == EINVAL || errno == ENOSYS)
            m_free.push_back(std::move(entry));
        return false;
    }

    // Takes the folder at `path` back to `origin` when it is still an empty
    // folder; anything else there stays, and a folder that is gone or cannot
    // be moved is removed in place when empty.
    void moveOut(const std::string& path, const std::string& origin)
    {
        if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, origin.c_str(), RENAME_NOREPLACE) != 0) {
            ::rmdir(path.c_str());
            return;
        }
        if (isEmptyFolder(origin)) {
            m_free.push_back(origin);
            return;
        }
        // Filled (or replaced) from outside while it was there: the user's
        // now, put back at once. Kept out of the stash should that fail.
        ::renameat2(AT_FDCWD, origin.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE);
    }

private:
    bool make(std::string& entry)
    {
        // Rarely needed (the stash grows to the most placeholders held at
        // once), so the folder is made anew whenever it might be gone.
        std::string folder = stashFolderOf(journal().path());
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
        entry = folder + "/" + std::to_string(m_count++);
        return ::mkdir(entry.c_str(), 0755) == 0;
    }

    static bool isEmptyFolder(const std::string& path)
    {
        FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!fd.valid())
            return false;
        std::unique_ptr<DIR, DirectoryCloser> listing(::fdopendir(fd.get()));
        if (!listing)
            return false;
        fd.release();
        while (auto* entry = ::readdir(listing.get())) {
            std::string_view name = entry->d_name;
            if (name != "." && name != "..")
                return false;
        }
        return true;
    }

    std::vector<std::string> m_free;
    std::set<std::string> m_elsewhere; // parents on another mount than the stash
    std::size_t m_count = 0;
};

FolderStash& stash()
{
    static auto* instance = new FolderStash;
    return *instance;
}

// Removes an ended process's stash: empty folders only.
void removeStash(const std::string& folder)
{
    std::unique_ptr<DIR, DirectoryCloser> listing(::opendir(folder.c_str()));
    if (!listing)
        return;
    while (auto* entry = ::readdir(listing.get())) {
        std::string_view name = entry->d_name;
        if (name != "." && name != "..")
            ::rmdir((folder + "/" + entry->d_name).c_str());
    }
    listing.reset();
    ::rmdir(folder.c_str());
}

// Removes `path` if it is still what we made: an empty folder, or a file
// with exactly `content`.
void removeIfUnchanged(const std::string& path, const std::optional<std::string>& fileContent)
{
    if (!fileContent)
        ::rmdir(path.c_str());
    else if (holdsExactly(path, *fileContent))
        ::unlink(path.c_str());
}

} // namespace

std::mutex& SandboxMountPoints::mutex()
{
    static auto* lock = new std::mutex;
    return *lock;
}

std::string SandboxMountPoints::journalFolder()
{
    // Inside the support folder, which every sandbox binds read-only: a
    // command must not write a journal that makes us remove something.
    return userTemporaryFolder().string() + "/sandbox/placeholders";
}

bool SandboxMountPoints::Lease::holdFolder(const std::string& path)
{
    std::lock_guard lock(mutex());
    auto& map = records();
    auto found = map.find(path);
    if (found == map.end()) {
        // Without a journal it is made all the same: a path left unprotected
        // is worse than one left behind.
        journal().add('d', path, "");
        std::string origin;
        if (!stash().moveIn(path, origin) && ::mkdir(path.c_str(), 0755) != 0) {
            if (map.empty())
                journal().clear();
            else
                journal().remove({ path });
            return false;
        }
        found = map.emplace(path, Record { 0, std::nullopt, std::move(origin) }).first;
    }
    ++found->second.holders;
    m_held.push_back(path);
    return true;
}

bool SandboxMountPoints::Lease::holdFile(const std::string& path, const std::string& content)
{
    std::lock_guard lock(mutex());
    auto& map = records();
    auto found = map.find(path);
    if (found == map.end()) {
        journal().add('f', path, content);
        FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
        bool made = fd.valid();
        if (made) {
            bool written = writeWhole(fd.get(), content);
            written = fd.close() == 0 && written;
            if (!written) {
                ::unlink(path.c_str());
                made = false;
            }
        }
        if (!made) {
            if (map.empty())
                journal().clear();
            else
                journal().remove({ path });
            return false;
        }
        found = map.emplace(path, Record { 0, content, {} }).first;
    }
    ++found->second.holders;
    m_held.push_back(path);
    return true;
}

bool SandboxMountPoints::Lease::isHeldPlaceholder(const std::string& path)
{
    std::lock_guard lock(mutex());
    return records().contains(path);
}

SandboxMountPoints::Lease::~Lease()
{
    std::lock_guard lock(mutex());
    auto& map = records();
    std::vector<std::string> removed;
    // Children before their parents.
    for (auto it = m_held.rbegin(); it != m_held.rend(); ++it) {
        auto found = map.find(*it);
        if (found == map.end() || --found->second.holders > 0)
            continue;
        Record record = std::move(found->second);
        map.erase(found);
        // Only what is still as we made it goes: anything put there stays.
        if (!record.stashed.empty())
            stash().moveOut(*it, record.stashed);
        else
            removeIfUnchanged(*it, record.fileContent);
        removed.push_back(*it);
    }
    if (map.empty())
        journal().clear();
    else
        journal().remove(removed);
}

void SandboxMountPoints::sweep()
{
    std::string folder;
    try {
        folder = journalFolder();
    } catch (const std::exception&) {
        return;
    }
    std::unique_ptr<DIR, DirectoryCloser> listing(::opendir(folder.c_str()));
    if (!listing)
        return;
    std::lock_guard lock(mutex());
    while (auto* entry = ::readdir(listing.get())) {
        std::string name = entry->d_name;
        // A stash goes with its process, journal or not.
        constexpr std::string_view stashSuffix = ".stash";
        bool isStash = name.ends_with(stashSuffix);
        std::string owner = isStash ? name.substr(0, name.size() - stashSuffix.size()) : name;
        auto dash = owner.find('-');
        if (dash == std::string::npos || dash == 0 || dash > 9
            || owner.find_first_not_of("0123456789-") != std::string::npos)
            continue;
        pid_t pid = static_cast<pid_t>(std::stol(owner.substr(0, dash)));
        if (pid == ::getpid() || startTimeOf(pid) == owner.substr(dash + 1))
            continue; // ours, or its process still runs
        std::string path = folder + "/" + name;
        if (isStash) {
            removeStash(path);
            continue;
        }
        std::optional<std::string> text;
        try {
            text = readFileIfPresent(path, 16 << 20);
        } catch (const std::exception&) {
            continue;
        }
        if (!text)
            continue;
        // In the order made, with what was removed again taken out.
        std::vector<std::pair<std::string, std::optional<std::string>>> made;
        for (std::size_t at = 0; at < text->size();) {
            char operation = (*text)[at];
            std::size_t start = at + (operation == '+' ? 2 : 1);
            auto pathEnd = text->find('\0', start);
            auto contentEnd = pathEnd == std::string::npos ? pathEnd : text->find('\0', pathEnd + 1);
            if (contentEnd == std::string::npos || start > text->size())
                break; // cut short by the kill
            std::string entryPath = text->substr(start, pathEnd - start);
            if (operation == '+' && (*text)[at + 1] == 'd')
                made.push_back({ entryPath, std::nullopt });
            else if (operation == '+')
                made.push_back({ entryPath, text->substr(pathEnd + 1, contentEnd - pathEnd - 1) });
            else if (operation == '-') {
                auto last = std::find_if(made.rbegin(), made.rend(), [&](const auto& item) { return item.first == entryPath; });
                if (last != made.rend())
                    made.erase(std::next(last).base());
            }
            at = contentEnd + 1;
        }
        for (auto it = made.rbegin(); it != made.rend(); ++it) {
            if (!records().contains(it->first))
                removeIfUnchanged(it->first, it->second);
        }
        ::unlink(path.c_str());
    }
}

} // namespace zephra
