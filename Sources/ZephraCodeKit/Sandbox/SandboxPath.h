#pragma once

#include <string>
#include <string_view>

namespace zephra {

namespace SandboxPath {

// The real path (links resolved, "." and ".." gone), also for a path that
// does not exist yet: its deepest existing ancestor is resolved and the rest
// appended. A relative path is taken against the current folder.
std::string canonical(std::string_view path);

} // namespace SandboxPath

} // namespace zephra
