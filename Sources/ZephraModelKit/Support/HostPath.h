#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zephra {

// Lexical path operations: nothing here touches the disk.
namespace HostPath {

enum class Style { posix, windows };

struct Components {
    std::string root; // "/", "" for a relative path, or a Windows drive/network root
    std::vector<std::string> parts;
    bool operator==(const Components&) const = default;
};

// Splits a path into its root and parts, dropping empty and "." parts and
// applying ".." (never above the root).
Components components(std::string_view path, Style style = Style::posix);
std::string joined(std::string_view root, const std::vector<std::string>& parts);
std::string normalized(std::string_view path, Style style = Style::posix);
// True when `path` is `root` itself or lies below it.
bool hasPrefix(std::string_view path, std::string_view root, Style style = Style::posix);

} // namespace HostPath

} // namespace zephra
