#pragma once

#include "ZephraCodeKit/Permissions/ShellCommand.h"

#include <optional>
#include <vector>

namespace zephra {

// What a "sed" command line edits, when it provably does nothing else: its
// script only substitutes, deletes, prints or inserts text, so no "e"
// (run a command), "w" or "r" (other files) and no script file.
struct SedScript {
    // The file operands of a sed command (its words after "sed"), or absent
    // when its script could run a command or touch another file.
    static std::optional<std::vector<ShellCommand::Word>> editedFiles(const std::vector<ShellCommand::Word>& arguments);
    static bool isSafe(std::string_view script);
};

} // namespace zephra
