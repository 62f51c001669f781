#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace zephra {

class PermissionEngine;
class ReadTracker;

// What the engine sends for a typed message: the text, then the content of
// every small, textual, readable file it mentions, or a note telling the
// model to use the Read tool. Never throws.
//
// A file is read only when the session may read it both by the path as
// written and by its real path (links followed), so a link in the project to
// a private file outside it is refused like that file; the file read is the
// real path that was checked, opened without following a link. Each attached
// file is recorded in the read tracker as fully read.
std::string attachMentions(std::string_view text, const std::filesystem::path& projectDirectory,
    const std::filesystem::path& homeDirectory, const PermissionEngine& permissions, ReadTracker& readTracker);

// The read tracker's paths, those inside the project relative to it.
std::vector<std::string> readPaths(const std::filesystem::path& projectDirectory, const ReadTracker& readTracker);

inline constexpr std::size_t mentionAttachmentLimit = 65536;

} // namespace zephra
