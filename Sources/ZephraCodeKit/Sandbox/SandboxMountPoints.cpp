#include "ZephraCodeKit/Sandbox/SandboxMountPoints.h"

#include "ZephraModelKit/Support/FileContent.h"
#include "ZephraModelKit/Support/FileDescriptor.h"

#include <cerrno>
#include <fstream>
#include <map>
#include <optional>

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

} // namespace

std::mutex& SandboxMountPoints::mutex()
{
    static auto* lock = new std::mutex;
    return *lock;
}

bool SandboxMountPoints::Lease::holdFolder(const std::string& path)
{
    std::lock_guard lock(mutex());
    auto& map = records();
    auto found = map.find(path);
    if (found == map.end()) {
        if (::mkdir(path.c_str(), 0755) != 0)
            return false;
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
        FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
        if (!fd.valid())
            return false;
        bool written = ::write(fd.get(), content.data(), content.size()) == static_cast<ssize_t>(content.size());
        written = fd.close() == 0 && written;
        if (!written) {
            ::unlink(path.c_str());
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
        if (!fileContent)
            ::rmdir(it->c_str());
        else if (contentOf(*it) == fileContent)
            ::unlink(it->c_str());
    }
}

} // namespace zephra
