#pragma once

#include "ZephraModelKit/Message.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zephra {

// One line of a session file as the store reads it.
struct SessionLineEntry {
    std::string type;
    std::string timestamp;
    std::optional<Message> message;
    std::optional<std::string> title;
};

// Bytes that must be readable after a line handed to `decodeSessionLine`.
inline constexpr std::size_t sessionLinePadding = 64;

// Reads the lines this store writes straight from the parser's document,
// without a `JSONValue` in between. Answers only lines of the usual shape and
// nothing for anything else (duplicate keys, unknown blocks, bad UTF-8, …),
// which the caller then reads the general way: both ways agree on every line
// this one answers.
std::optional<SessionLineEntry> decodeSessionLine(std::string_view paddedLine);

} // namespace zephra
