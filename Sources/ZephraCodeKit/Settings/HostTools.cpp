#include "ZephraCodeKit/Settings/HostTools.h"

#include <algorithm>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace zephra::HostTools {

namespace {

std::vector<std::string> splitPath(std::string_view text)
{
    std::vector<std::string> pieces;
    while (true) {
        auto at = text.find(':');
        auto piece = text.substr(0, at);
        if (!piece.empty())
            pieces.emplace_back(piece);
        if (at == std::string_view::npos)
            break;
        text.remove_prefix(at + 1);
    }
    return pieces;
}

bool contains(const std::vector<std::string>& list, const std::string& entry)
{
    return std::find(list.begin(), list.end(), entry) != list.end();
}

} // namespace

const std::vector<std::string>& preferredToolFolders()
{
    static const std::vector<std::string> folders { "/home/linuxbrew/.linuxbrew/bin",
        "/home/linuxbrew/.linuxbrew/sbin", "/usr/local/bin" };
    return folders;
}

const std::vector<std::string>& systemToolFolders()
{
    static const std::vector<std::string> folders { "/usr/bin", "/bin", "/usr/sbin", "/sbin" };
    return folders;
}

std::map<std::string, std::string> withToolPath(std::map<std::string, std::string> environment)
{
    std::vector<std::string> existing;
    if (auto found = environment.find("PATH"); found != environment.end())
        existing = splitPath(found->second);
    std::vector<std::string> result;
    for (const auto& folder : preferredToolFolders()) {
        if (!contains(existing, folder))
            result.push_back(folder);
    }
    result.insert(result.end(), existing.begin(), existing.end());
    for (const auto& folder : systemToolFolders()) {
        if (!contains(existing, folder))
            result.push_back(folder);
    }
    std::string path;
    for (const auto& piece : result) {
        if (!path.empty())
            path += ':';
        path += piece;
    }
    environment["PATH"] = path;
    return environment;
}

std::optional<std::string> executable(std::string_view name, const std::optional<std::string>& searchPath)
{
    if (name.empty() || name.find('/') != std::string_view::npos || !searchPath)
        return std::nullopt;
    for (const auto& folder : splitPath(*searchPath)) {
        std::string candidate = folder + "/" + std::string(name);
        struct stat info {};
        if (::stat(candidate.c_str(), &info) == 0 && !S_ISDIR(info.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return std::nullopt;
}

} // namespace zephra::HostTools
