#include "ZephraModelKit/Support/HomeFolder.h"

#include <cstdlib>
#include <string>
#include <vector>

#include <pwd.h>
#include <unistd.h>

namespace zephra {

namespace {

// The reentrant lookups: engine threads may ask at the same time.
template<typename Lookup>
std::optional<std::filesystem::path> homeFromPasswordDatabase(Lookup lookup)
{
    std::vector<char> buffer(16384);
    passwd entry {};
    passwd* found = nullptr;
    if (lookup(&entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_dir)
        return std::nullopt;
    return std::filesystem::path(found->pw_dir);
}

} // namespace

std::optional<std::filesystem::path> currentUserHome()
{
    if (const char* home = std::getenv("HOME"); home && *home)
        return std::filesystem::path(home);
    return homeFromPasswordDatabase([](passwd* entry, char* buffer, std::size_t size, passwd** found) {
        return ::getpwuid_r(::getuid(), entry, buffer, size, found);
    });
}

std::optional<std::filesystem::path> homeOfUser(std::string_view name)
{
    std::string user(name);
    return homeFromPasswordDatabase([&](passwd* entry, char* buffer, std::size_t size, passwd** found) {
        return ::getpwnam_r(user.c_str(), entry, buffer, size, found);
    });
}

} // namespace zephra
