#include "ZephraCodeKit/Memory/MemorySet.h"

#include "ZephraCodeKit/Search/GlobPattern.h"

namespace zephra {

std::string_view label(MemoryKind kind)
{
    switch (kind) {
    case MemoryKind::user:
        return "user's private global instructions for all projects";
    case MemoryKind::project:
        return "project instructions, checked into the codebase";
    case MemoryKind::local:
        return "user's private project instructions, not checked in";
    case MemoryKind::rule:
        return "project rule";
    case MemoryKind::autoMemory:
        return "user's auto-memory, persists across conversations";
    }
    return {};
}

namespace {

bool applies(const std::vector<std::string>& patterns, const std::vector<std::string>& activePaths)
{
    for (const auto& pattern : patterns) {
        auto regex = Glob::regex(pattern);
        if (!regex)
            continue;
        for (const auto& path : activePaths) {
            if (regex->matches(path))
                return true;
        }
    }
    return false;
}

} // namespace

std::string MemorySet::render(const std::vector<std::string>& activePaths) const
{
    std::string text;
    for (const auto& file : files) {
        if (file.conditionalPaths && !applies(*file.conditionalPaths, activePaths))
            continue;
        if (!text.empty())
            text += "\n\n";
        text += "Contents of " + file.path + " (" + std::string(label(file.kind)) + "):\n\n" + file.content;
    }
    return text;
}

} // namespace zephra
