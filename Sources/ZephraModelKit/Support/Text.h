#pragma once

#include "ZephraModelKit/Support/UTF8.h" // validity and lossy decoding live there

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// Unicode text helpers over ICU. Every "character" count in the product is a
// count of extended grapheme clusters; byte limits say so.
namespace zephra::text {

std::size_t graphemeCount(std::string_view text);
// The first `count` grapheme clusters (the whole text when it has fewer).
std::string_view graphemePrefix(std::string_view text, std::size_t count);
// The last `count` grapheme clusters.
std::string_view graphemeSuffix(std::string_view text, std::size_t count);

std::string nfc(std::string_view text);
std::string nfd(std::string_view text);
// True for valid UTF-8 already in NFC (every ASCII text is).
bool isNFC(std::string_view text);
bool canonicallyEquivalent(std::string_view a, std::string_view b);
// Equal for canonically equivalent texts.
std::size_t canonicalHash(std::string_view text);

// Unicode White_Space, which includes line breaks.
bool isWhitespaceOrNewline(char32_t scalar);
// Unicode White_Space without the line breaks (LF, VT, FF, CR, NEL, LS, PS).
bool isWhitespace(char32_t scalar);
std::string_view trimmingWhitespaceAndNewlines(std::string_view text);
// Unicode White_Space without the line breaks, at both ends.
std::string_view trimmingWhitespace(std::string_view text);
// Spaces and tabs only.
std::string_view trimmingSpacesAndTabs(std::string_view text);

std::string lowercased(std::string_view text);
std::string uppercased(std::string_view text);
// Case- and accent-insensitive containment, as a user-facing search expects.
bool containsIgnoringCaseAndAccents(std::string_view haystack, std::string_view needle);

// Cut at every line feed: n line feeds give n + 1 pieces (a final line feed
// leaves an empty last piece, an empty text is one empty piece).
std::vector<std::string_view> splitAtLineFeeds(std::string_view text);
// Lines ended by line feeds: a final line feed ends the last line, and an
// empty text has no lines.
std::vector<std::string_view> lineFeedTerminatedLines(std::string_view text);

} // namespace zephra::text
