/*
 * Sorts a tool name into a reading or a writing file tool by exact comparison against two fixed
 * name lists; any other name yields no kind.
 */
#include "ZephraCodeKit/Permissions/PathToolKind.h"

namespace zephra {

std::optional<PathToolKind> pathToolKindOf(std::string_view toolName)
{
    if (toolName == "Read" || toolName == "Glob" || toolName == "Grep")
        return PathToolKind::read;
    if (toolName == "Edit" || toolName == "Write" || toolName == "NotebookEdit" || toolName == "MultiEdit")
        return PathToolKind::write;
    return std::nullopt;
}

} // namespace zephra
