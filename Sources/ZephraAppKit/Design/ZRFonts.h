#pragma once

#include <filesystem>
#include <optional>
#include <vector>

namespace zephra {

// Registers the app's own font files for this process.
namespace ZRFonts {

// The folders looked at, in order: "Fonts" beside the executable, then
// $ZEPHRA_FONTS_DIR, then the source tree's Resources/Fonts.
std::vector<std::filesystem::path> candidateFolders();
// Registers every ".ttf"/".otf" (case-sensitive) of the first folder that can
// be listed and stops there, even when it held no fonts. Returns that folder.
std::optional<std::filesystem::path> registerFonts(const std::vector<std::filesystem::path>& candidates);
inline std::optional<std::filesystem::path> registerFonts() { return registerFonts(candidateFolders()); }

} // namespace ZRFonts

} // namespace zephra
