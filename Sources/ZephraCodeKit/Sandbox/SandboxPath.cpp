#include "ZephraCodeKit/Sandbox/SandboxPath.h"

#include "ZephraModelKit/Support/HostPath.h"

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>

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

} // namespace zephra::SandboxPath
