#include "ZephraCodeKit/Sandbox/SandboxPath.h"

#include "ZephraModelKit/Support/HostPath.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include <sys/stat.h>

namespace zephra::SandboxPath {

namespace {

std::optional<std::string> realPath(const std::string& path)
{
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    if (!resolved)
        return std::nullopt;
    return std::string(resolved.get());
}

// `triedWhole`: the caller already knows `path` itself does not resolve, so
// only its parents are asked (each ask walks every component).
std::string canonicalAbsolute(const std::string& path, bool triedWhole = false)
{
    if (!triedWhole) {
        if (auto resolved = realPath(path))
            return *resolved;
    }
    auto components = HostPath::components(path);
    if (components.parts.empty())
        return path;
    std::string last = components.parts.back();
    components.parts.pop_back();
    std::string parent = HostPath::joined(components.root, components.parts);
    if (parent.empty() || parent == path)
        return path;
    std::string base = canonicalAbsolute(parent);
    if (base == "/")
        base.clear();
    return base + "/" + last;
}

} // namespace

std::string canonical(std::string_view path)
{
    std::string absolute(path);
    if (!absolute.starts_with('/')) {
        std::error_code error;
        auto current = std::filesystem::current_path(error);
        absolute = (error ? std::string("/") : current.string()) + "/" + absolute;
    }
    if (auto resolved = realPath(absolute))
        return *resolved;
    // Missing: ".." is applied lexically, then the existing part resolved.
    std::string normal = HostPath::normalized(absolute);
    return canonicalAbsolute(normal, normal == absolute);
}

std::string canonicalBelow(std::string_view folder, std::string_view name)
{
    std::string path(folder == "/" ? std::string_view() : folder);
    std::string whole = path + "/" + std::string(name);
    if (!folder.starts_with('/') || name.starts_with('/'))
        return canonical(whole);
    std::vector<std::string_view> parts;
    for (std::string_view rest = name; !rest.empty();) {
        std::size_t slash = rest.find('/');
        std::string_view part = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        if (part == "..")
            return canonical(whole);
        if (!part.empty() && part != ".")
            parts.push_back(part);
    }
    for (std::size_t index = 0; index < parts.size(); ++index) {
        std::string next = path + "/" + std::string(parts[index]);
        struct stat info {};
        if (::lstat(next.c_str(), &info) != 0) {
            if (errno != ENOENT && errno != ENOTDIR)
                return canonical(whole);
            // Nothing below a missing entry exists: the rest is as written.
            path = std::move(next);
            for (++index; index < parts.size(); ++index)
                path += "/" + std::string(parts[index]);
            return path;
        }
        if (S_ISLNK(info.st_mode))
            return canonical(whole);
        path = std::move(next);
    }
    return path.empty() ? "/" : path;
}

} // namespace zephra::SandboxPath
