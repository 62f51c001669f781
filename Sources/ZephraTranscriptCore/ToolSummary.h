#pragma once

#include "ZephraModelKit/JSONValue.h"

#include <cstddef>
#include <string>

namespace zephra {

// One line naming what a tool call is about (its command, path, URL…), at
// most 100 characters; empty when the input names nothing of the kind. The
// transcript and the command line show the same line.
std::string toolSummary(const JSONValue& input);

// At most `limit` characters: longer text keeps limit - 1 and gets "…".
std::string shortenedText(std::string text, std::size_t limit);

} // namespace zephra
