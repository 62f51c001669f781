#pragma once

#include <string>
#include <string_view>

namespace zephra {

// One line of model text with its inline Markdown (strong, emphasis, strike,
// code spans, links) as the rich-text subset the views draw. Everything else
// is escaped, so model text can never add markup of its own; block syntax is
// not read here.
namespace InlineMarkdown {

std::string toHTML(std::string_view line);
// `&`, `<`, `>` and `"` as entities.
std::string escape(std::string_view text);

} // namespace InlineMarkdown

} // namespace zephra
