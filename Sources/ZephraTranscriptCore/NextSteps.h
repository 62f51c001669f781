#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zephra {

// The suggested next steps an answer may end with, as one line
// "<next-steps>first | second | third</next-steps>".
namespace NextSteps {

inline constexpr std::string_view open = "<next-steps>";
inline constexpr std::string_view close = "</next-steps>";
inline constexpr std::size_t limit = 3;

struct Split {
    std::string text; // the answer without the block (nor a tag still arriving)
    std::vector<std::string> steps; // at most `limit`
    bool operator==(const Split&) const = default;
};

Split split(std::string_view answer);

} // namespace NextSteps

} // namespace zephra
