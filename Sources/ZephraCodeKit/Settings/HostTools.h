#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zephra {

namespace HostTools {

// Folders put in front of PATH when missing, in this order (where user-level
// package managers install their tools on Linux).
const std::vector<std::string>& preferredToolFolders();
// Folders appended to PATH when missing, in this order.
const std::vector<std::string>& systemToolFolders();

// The environment with its PATH widened: missing preferred folders first,
// then the existing entries (empty ones dropped), then missing system folders.
std::map<std::string, std::string> withToolPath(std::map<std::string, std::string> environment);

// The first "<folder>/<name>" on `searchPath` that is an executable file that
// is not a folder; absent for an empty name, a name with "/", or no path.
std::optional<std::string> executable(std::string_view name, const std::optional<std::string>& searchPath);

} // namespace HostTools

} // namespace zephra
