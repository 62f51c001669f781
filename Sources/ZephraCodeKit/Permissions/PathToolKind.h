#pragma once

#include <optional>
#include <string_view>

namespace zephra {

// The built-in file tools, by what they do to the path they name.
enum class PathToolKind { read, write };

// "Read", "Glob", "Grep" read; "Edit", "Write", "NotebookEdit", "MultiEdit"
// write; every other name (compared exactly) is no file tool.
std::optional<PathToolKind> pathToolKindOf(std::string_view toolName);

} // namespace zephra
