#pragma once

#include "ZephraModelKit/Support/FileContent.h" // readFile, for the callers that pair it with a write

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <sys/types.h>

namespace zephra {

// Replaces the file at `path` so that readers see either the old or the new
// content, never a mix, and the new content survives a crash once this
// returns. The file gets `mode` when given, else keeps the permission bits of
// the file it replaces, else 0644. A symbolic link is followed, so the file it
// names is replaced and the link stays. Throws std::system_error naming the
// path; on failure the old file is untouched and no temporary file is left.
void writeFileAtomically(const std::filesystem::path& path, std::string_view bytes, std::optional<mode_t> mode = std::nullopt);

// The same, for content too large to hold at once: `produce` is called once
// and hands the content to the sink in pieces, in order. An exception from
// `produce` leaves the old file untouched and propagates.
using AtomicWriteSink = std::function<void(std::string_view)>;
void writeFileAtomically(const std::filesystem::path& path, const std::function<void(const AtomicWriteSink&)>& produce,
    std::optional<mode_t> mode = std::nullopt);

} // namespace zephra
