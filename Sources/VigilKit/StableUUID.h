#pragma once

#include <string>
#include <string_view>

// Report ids derived from content, so the same crash read twice is one report.
namespace zephra::StableUUID {

// SHA-256 of the text's bytes shaped as a version-5 style UUID, lower case.
std::string make(std::string_view text);
// The canonical 8-4-4-4-12 form, either case, version 1-8, variant 8/9/a/b.
bool isStrictUUID(std::string_view text);

} // namespace zephra::StableUUID
