#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace zephra {

// A short, stable file-name key for a project folder: the first 8 bytes of
// the SHA-256 of its standardised path, in lower-case hex (16 characters).
// Links are not resolved and case is kept, so the key depends on the text.
std::string projectKey(const std::filesystem::path& project);

// A session title as typed, made fit to store: each line trimmed of spaces
// and tabs, blank lines dropped, the rest joined by one space, at most 120
// characters. May be empty; the caller refuses an empty title.
std::string cleanTitle(std::string_view title);

} // namespace zephra
