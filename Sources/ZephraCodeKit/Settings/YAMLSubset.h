#pragma once

#include "ZephraModelKit/JSONValue.h"

#include <exception>
#include <string>
#include <string_view>

namespace zephra {

// The small, line-oriented YAML that front matter needs: block mappings and
// sequences, one-line flow lists, block scalars, plain and quoted scalars and
// comments. No flow mappings, anchors, tags or documents; what the subset does
// not know becomes plain text or a ParseError. Pure; any thread.
namespace YAMLSubset {

class ParseError : public std::exception {
public:
    ParseError(int line, std::string message);

    int line;            // 1-based, after "\r\n" became "\n"
    std::string message; // "expected 'key: value'", "unterminated flow sequence" or "unexpected content"

    // "line <n>: <message>"
    std::string description() const;
    const char* what() const noexcept override { return m_description.c_str(); }
    bool operator==(const ParseError& other) const { return line == other.line && message == other.message; }

private:
    std::string m_description;
};

// An object or an array; the empty object for a text with nothing significant.
// Throws only ParseError, at the first problem.
JSONValue parse(std::string_view text);

} // namespace YAMLSubset

} // namespace zephra
