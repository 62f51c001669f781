#include "ZephraCodeKit/Sandbox/SandboxMountPoints.h"

#include "ZephraModelKit/Support/FileContent.h"
#include "ZephraModelKit/Support/FileDescriptor.h"

#include "ZephraCodeKit/Processes/UserTemporaryFolder.h"

#include <algorithm>
#include <cerrno>
#include <map>
#include <optional>

#include <dirent.h>
#include <fcntl.h>

#include <sys/stat.h>
#include <unistd.h>

namespace zephra {

namespace {

struct Record {
    int holders = 0;
    std::optional<std::string> fileContent; // a file we made, else a folder
};

std::optional<std::string> contentOf(const std::string& path)
{
    // What we put there is a few bytes; anything larger is not ours.
    try {
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
            return std::nullopt;
        return readFileIfPresent(path, 4096);
    } catch (const std::exception&) {
        return std::nullopt;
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
// after it is gone. Removed when nothing is held. Guarded by the mutex.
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

    void remove(const std::string& path)
    {
        if (m_file.valid())
            writeWhole(m_file.get(), "-" + path + '\0' + '\0');
    }

    // Nothing is held any more.
    void close()
    {
        if (!m_file.valid())
            return;
        m_file = FileDescriptor();
        ::unlink(m_path.c_str());
    }

private:
    FileDescriptor m_file;
    std::string m_path;
};

Journal& journal()
{
    static auto* instance = new Journal;
    return *instance;
}

// Removes `path` if it is still what we made: an empty folder, or a file
// with exactly `content`.
void removeIfUnchanged(const std::string& path, const std::optional<std::string>& fileContent)
{
    if (!fileContent)
        ::rmdir(path.c_str());
    else if (contentOf(path) == fileContent)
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
        if (::mkdir(path.c_str(), 0755) != 0) {
            journal().remove(path);
            if (map.empty())
                journal().close();
            return false;
        }
        found = map.emplace(path, Record {}).first;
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
            journal().remove(path);
            if (map.empty())
                journal().close();
            return false;
        }
        found = map.emplace(path, Record { 0, content }).first;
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
    // Children before their parents.
    for (auto it = m_held.rbegin(); it != m_held.rend(); ++it) {
        auto found = map.find(*it);
        if (found == map.end() || --found->second.holders > 0)
            continue;
        auto fileContent = std::move(found->second.fileContent);
        map.erase(found);
        // Only what is still as we made it goes: anything put there stays.
        removeIfUnchanged(*it, fileContent);
        journal().remove(*it);
    }
    if (map.empty())
        journal().close();
}

void SandboxMountPoints::sweep()
{
    std::string folder;
    try {
        folder = journalFolder();
    } catch (const std::exception&) {
        return;
    }
    struct Closer {
        void operator()(DIR* listing) const { ::closedir(listing); }
    };
    std::unique_ptr<DIR, Closer> listing(::opendir(folder.c_str()));
    if (!listing)
        return;
    std::lock_guard lock(mutex());
    while (auto* entry = ::readdir(listing.get())) {
        std::string name = entry->d_name;
        auto dash = name.find('-');
        if (dash == std::string::npos || dash == 0 || name.find_first_not_of("0123456789-") != std::string::npos)
            continue;
        pid_t pid = static_cast<pid_t>(std::stol(name.substr(0, dash)));
        if (pid == ::getpid() || startTimeOf(pid) == name.substr(dash + 1))
            continue; // ours, or its process still runs
        std::string path = folder + "/" + name;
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
