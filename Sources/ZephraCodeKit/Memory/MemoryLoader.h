#pragma once

#include "ZephraCodeKit/Memory/MemorySet.h"

#include <filesystem>
#include <optional>

namespace zephra {

// Finds and reads the instruction and memory files that steer the agent: the
// user's file and rules, every folder's project, local and rule files from the
// top of the walk down to the working folder, and the auto-memory index.
// "@path" imports are expanded up to five levels; a folder's files may only
// import files inside that folder (unless external imports are allowed), and
// the auto-memory index, which the agent writes itself, only files inside its
// own folder. Reads only; never fails; nothing is cached.
namespace MemoryLoader {

inline constexpr int maxImportDepth = 5;
inline constexpr std::size_t indexLineLimit = 200;
inline constexpr std::size_t indexByteLimit = 25000;

MemorySet load(const std::filesystem::path& workingDirectory, const std::filesystem::path& home,
    const std::optional<std::filesystem::path>& boundary, const std::optional<std::filesystem::path>& autoMemoryDirectory,
    bool allowExternalProjectImports);

// The auto-memory index cut to 200 lines and 25000 bytes, with a marker line
// naming both limits and the line count when anything was cut.
std::string truncateIndex(std::string_view text);

// The folders from the working directory up to the boundary (or "/"),
// nearest first, normalized lexically.
std::vector<std::string> ancestors(std::string_view directory, const std::optional<std::string>& boundary);

} // namespace MemoryLoader

} // namespace zephra
