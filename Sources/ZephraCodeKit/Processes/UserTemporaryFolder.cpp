#include "ZephraCodeKit/Processes/UserTemporaryFolder.h"

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

namespace zephra {

namespace {

// A folder we may use: a real folder (not a link), ours, closed to others.
bool makePrivateFolder(const std::string& path)
{
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid())
        return false;
    if ((info.st_mode & 077) != 0 && ::chmod(path.c_str(), 0700) != 0)
        return false;
    return true;
}

bool isUsableRuntimeFolder(const char* path)
{
    if (!path || path[0] != '/')
        return false;
    struct stat info {};
    return ::stat(path, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::getuid()
        && (info.st_mode & 077) == 0;
}

} // namespace

std::filesystem::path userTemporaryFolder()
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (isUsableRuntimeFolder(runtime)) {
        std::string path = std::string(runtime) + "/zephra";
        if (makePrivateFolder(path))
            return path;
    }
    std::string path = "/tmp/zephra-" + std::to_string(::getuid());
    if (makePrivateFolder(path))
        return path;
    // Someone else holds that name: a fresh folder for this process instead.
    static std::mutex mutex;
    static std::string fallback;
    std::lock_guard lock(mutex);
    if (!fallback.empty() && makePrivateFolder(fallback))
        return fallback;
    std::string pattern = path + "-XXXXXX";
    if (::mkdtemp(pattern.data())) {
        fallback = pattern;
        return fallback;
    }
    throw std::system_error(errno ? errno : EACCES, std::generic_category(),
        "no private temporary folder: " + path + " is not a folder of this user");
}

} // namespace zephra
