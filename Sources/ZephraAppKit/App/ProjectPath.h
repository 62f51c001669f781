#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zephra {

// How the app model names a project folder. A project is its standardised
// path ("." and ".." resolved lexically, repeated and trailing separators
// removed), compared as bytes: Linux file names are bytes, so no Unicode
// folding makes two folders one.
namespace ProjectPath {

std::string standardised(const std::filesystem::path& folder);
// The last path component as text (invalid UTF-8 shown as U+FFFD).
std::string displayName(std::string_view standardisedPath);

// Preferences are JSON, which holds only UTF-8. A path in valid UTF-8 is
// stored as it is; any other is stored as a "file://" URL with every byte
// outside the unreserved set percent-encoded, which no absolute path can be,
// so no stored path ever names another folder.
std::string stored(std::string_view standardisedPath);
// Absent for a malformed "file://" form.
std::optional<std::string> fromStored(std::string_view text);

} // namespace ProjectPath

} // namespace zephra
