#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zephra {

// Decides the label under which a memory file is shown to the model.
enum class MemoryKind { user, project, local, rule, autoMemory };

std::string_view label(MemoryKind kind);

struct MemoryFile {
    std::string path; // as composed from its folder and name; absolute, not resolved further
    MemoryKind kind = MemoryKind::project;
    // Comments removed, imports expanded, front matter removed (rules), the
    // auto-memory index cut to its limit, trimmed; never empty.
    std::string content;
    // Rules with a "paths" key only: the glob patterns of the files the rule
    // is about. Absent: always included.
    std::optional<std::vector<std::string>> conditionalPaths;
    bool operator==(const MemoryFile&) const = default;
};

struct MemorySet {
    std::vector<MemoryFile> files;        // in discovery order
    std::vector<std::string> diagnostics; // in the order the problems were met

    // The text block for the system prompt: every unconditional file, and
    // each rule one of whose patterns matches one of `activePaths` as a whole;
    // "" when nothing is kept.
    std::string render(const std::vector<std::string>& activePaths) const;

    bool operator==(const MemorySet&) const = default;
};

} // namespace zephra
