#pragma once

#include "ZephraModelKit/JSONValue.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace zephra {

namespace Frontmatter {

struct Split {
    std::optional<std::string> frontmatter; // may be empty when the block is
    std::string body;
    bool operator==(const Split&) const = default;
};

// Cuts a document into the text between an opening "---" line (the very first
// line) and the next line that is exactly "---", and the rest. "\r\n" becomes
// "\n" in both. Without a well-formed block the whole text is the body.
Split split(std::string_view document);

// Front matter the YAML subset rejects: "invalid frontmatter (line <n>:
// <message>)".
class InvalidError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Document {
    JSONValue fields; // the empty object without front matter
    std::string body;
};

// `split`, then the front matter read by the YAML subset. Throws InvalidError.
Document parse(std::string_view document);

} // namespace Frontmatter

// Reading a front-matter value written either as a list or as one string.
namespace FrontmatterFields {

// The member's text when it is a string; absent for every other value.
std::optional<std::string> string(const JSONValue& fields, std::string_view key);

// A string is split with splitOutsideParentheses; a list gives its string
// elements as they are; anything else gives nothing.
std::vector<std::string> strings(const std::optional<JSONValue>& value);

// Splits at spaces and commas that are not inside parentheses, so
// "Read, Bash(git log:*)" is two items. Empty items are dropped.
std::vector<std::string> splitOutsideParentheses(std::string_view text);

} // namespace FrontmatterFields

} // namespace zephra
