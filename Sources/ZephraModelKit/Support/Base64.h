#pragma once

#include <optional>
#include <string>
#include <string_view>

// Base64 (RFC 4648 §4) and its URL- and file-name-safe alphabet (§5). Bytes
// are carried in std::string.
namespace zephra::base64 {

// Padded with "=" to a multiple of four characters.
std::string encode(std::string_view bytes);
// Requires the padding; any character outside the alphabet, white space
// included, gives nothing.
std::optional<std::string> decode(std::string_view text);

// "-" and "_" for "+" and "/", without padding.
std::string encodeURL(std::string_view bytes);
// Accepts the text with or without its padding.
std::optional<std::string> decodeURL(std::string_view text);

} // namespace zephra::base64
