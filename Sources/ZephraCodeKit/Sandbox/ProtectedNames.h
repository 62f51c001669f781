#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zephra {

// The configuration that git, editors, package managers, shells and agents
// read and act on: writing it can make another program run code later. One
// list for both guards: the path policy asks before a tool writes below a
// protected folder or a protected file name anywhere, and the sandbox binds
// each of them read-only at the top of every writable project root (and
// covers the repositories it finds below, see SandboxPolicy).
namespace ProtectedNames {

// Folder names, protected with everything below them.
const std::vector<std::string>& folders();
// File names, protected as the last component of a path.
const std::vector<std::string>& files();

bool isFolder(std::string_view name);
bool isFile(std::string_view name);

} // namespace ProtectedNames

} // namespace zephra
