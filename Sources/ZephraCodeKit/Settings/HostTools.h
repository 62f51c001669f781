#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zephra {

class URL;

// What child processes need from the host: a PATH that always reaches the
// usual tool folders, the search of that PATH, the names of the platform and
// the shell for the system prompt, and opening a web address.
namespace HostTools {

// Folders put in front of PATH when missing, in this order (where user-level
// package managers install their tools on Linux).
const std::vector<std::string>& preferredToolDirectories();
// Folders appended to PATH when missing, in this order.
const std::vector<std::string>& systemToolDirectories();

// The environment with its PATH widened: missing preferred folders first,
// then the existing entries (empty ones dropped), then missing system folders.
std::map<std::string, std::string> withToolPath(std::map<std::string, std::string> environment);

// The first "<folder>/<name>" on `searchPath` that is an executable file that
// is not a folder; absent for an empty name, a name with "/", or no path.
std::optional<std::string> executable(std::string_view name, const std::optional<std::string>& searchPath);

// The distribution's name from os-release and the kernel's major.minor, as
// "Debian GNU/Linux 12 (bookworm), Linux 6.1"; read anew on every call.
std::string platformName();
// The last component of $SHELL; "bash" when it is not set.
std::string shellName();

// Starts `program` with `arguments` and does not wait for it.
using Launcher = std::function<void(const std::string& program, const std::vector<std::string>& arguments)>;
// Runs the program in the background, detached from our terminal, with
// nothing on its standard streams; a failure to start is ignored.
Launcher backgroundLauncher();

// Opens an http or https address with $BROWSER (its first ":"-separated entry)
// or else xdg-open, the address as the only argument. Any other scheme is
// refused (false, nothing started), since addresses may come from outside.
bool openInBrowser(const URL& url, const Launcher& launcher = backgroundLauncher());

} // namespace HostTools

// The two PATH operations, for the application's own command runner.
namespace ToolSearchPath {

std::map<std::string, std::string> environment(std::map<std::string, std::string> environment);
// Searches the given PATH widened with the preferred and system folders.
std::optional<std::string> executable(std::string_view name, const std::optional<std::string>& path);

} // namespace ToolSearchPath

} // namespace zephra
