#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zephra {

// Literal texts that every match of an ICU regular expression must contain,
// found by a conservative reading of the pattern; the search uses them to skip
// lines that cannot match. Anything the reading does not fully understand
// (inline flags, back references, unusual escapes) gives no literals, which
// only costs speed.
struct GrepLiterals {
    // One text per top-level alternative: a matching line holds at least one.
    // Empty when no such set is known.
    std::vector<std::string> required;
    // Every alternative is exactly its text, with no other construct.
    bool wholePattern = false;

    // With `caseInsensitive`, only ASCII texts are taken, to be compared
    // ignoring ASCII case.
    static GrepLiterals of(std::string_view pattern, bool caseInsensitive);
};

} // namespace zephra
