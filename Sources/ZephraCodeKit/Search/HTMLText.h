#pragma once

#include <stop_token>
#include <string>
#include <string_view>

namespace zephra {

// Turns a fetched HTML page into compact text for the model: the title on
// top, headings as "#" lines, links as [text](href), list items as dashes,
// block elements as paragraph breaks, scripts, styles and comments gone, the
// common entities decoded and white space squeezed. It never fails.
//
// The result is what a chain of lazy, case-insensitive regular-expression
// replacements over the whole page gives, but each pass is a forward scan
// that remembers where the next ">" or closing tag lies, so a hostile page
// (thousands of unclosed "<a href") costs linear time instead of quadratic.
namespace HTMLText {

// Throws CancellationError when `token` fires mid-way.
std::string convert(std::string_view html, std::stop_token token = {});

// The named entities &nbsp; &lt; &gt; &quot; &#39; &apos;, decimal and
// lower-case-x hexadecimal numeric entities (invalid ones vanish), and
// &amp; last, so nothing is decoded twice.
std::string decodeEntities(std::string_view text);

} // namespace HTMLText

} // namespace zephra
