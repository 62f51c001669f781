#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zephra {

namespace TerminalCommand {

// Absent when the command line holds no control character other than line
// feed and tab; otherwise the message naming the first one.
std::optional<std::string> controlProblem(std::string_view command);

} // namespace TerminalCommand

} // namespace zephra
