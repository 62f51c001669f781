#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zephra {

// The model's visible reasoning, whose stages begin with a bold title on a
// line of its own.
namespace ThinkingText {

// A bold title glued to the end of the previous sentence gets a blank line
// before it.
std::string normalized(std::string_view text);
// The most recent bold title, trimmed; nothing when there is none.
std::optional<std::string> latestHeading(std::string_view text);

} // namespace ThinkingText

} // namespace zephra
