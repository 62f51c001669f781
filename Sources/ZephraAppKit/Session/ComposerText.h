#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// Character tests the composer's text rules share. A "character" is a
// grapheme cluster: a delimiter that carries a combining mark is no longer
// that delimiter.
namespace zephra::ComposerText {

// Unicode White_Space, line breaks included.
bool isWhitespaceAt(std::string_view text, std::size_t offset);
bool containsWhitespace(std::string_view text);
bool endsWithWhitespace(std::string_view text);
// Offset of the first white-space character; none when there is none.
std::optional<std::size_t> firstWhitespace(std::string_view text);
// Bytes of the character that begins at `offset`.
std::size_t characterLength(std::string_view text, std::size_t offset);
// Whether the character at `offset` is exactly the ASCII `character`.
bool isCharacter(std::string_view text, std::size_t offset, char character);
bool startsWithCharacter(std::string_view text, char character);
// The text after the last white-space character, when the text is not empty
// and does not end in white space.
std::optional<std::string_view> lastWord(std::string_view text);
// The first `limit - 1` characters and "…" when the text has more than
// `limit` characters; the text itself otherwise.
std::string shortened(std::string_view text, std::size_t limit);
// The first piece of the text split at line feeds, empty pieces dropped, or
// the whole text when there is none. CR LF is one character that does not
// split a line.
std::string_view firstLine(std::string_view text);

} // namespace zephra::ComposerText
