#pragma once

#include "ZephraModelKit/Support/Regex.h"

#include <optional>
#include <string>
#include <string_view>

namespace zephra {

// Glob patterns as anchored regular expressions, matched against whole path
// texts: "**/" is any number of whole folders, "**" anything, "*" a run within
// one path component, "?" one character other than "/", "{a,b}" alternatives,
// "[...]" a class ("[!...]" negated). There is no escape character.
namespace Glob {

// The expression text, "^...$".
std::string translated(std::string_view pattern);

// Nothing when the translation does not compile (an unclosed "{", an empty class).
std::optional<Regex> regex(std::string_view pattern);

} // namespace Glob

} // namespace zephra
