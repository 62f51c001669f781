#pragma once

#include <string>
#include <string_view>

namespace zephra {

namespace SandboxPath {

// The real path (links resolved, "." and ".." gone), also for a path that
// does not exist yet: its deepest existing ancestor is resolved and the rest
// appended. A relative path is taken against the current folder.
std::string canonical(std::string_view path);

// canonical(folder + "/" + name) for a `folder` that is canonical already:
// only the name's own components are looked at (one lstat each) unless one
// of them is a link or "..", when the whole path is resolved.
std::string canonicalBelow(std::string_view folder, std::string_view name);

} // namespace SandboxPath

} // namespace zephra
