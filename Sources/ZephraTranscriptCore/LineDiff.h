#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zephra {

struct DiffLine {
    enum class Kind { context, removed, added };

    Kind kind = Kind::context;
    std::string text; // without its line feed

    bool operator==(const DiffLine&) const = default;
};

// Line diffs of an edit, as the change view shows them: a longest common
// subsequence of whole lines, each stretch of changes listing its removed
// lines before its added ones.
namespace LineDiff {

struct Counts {
    std::int64_t added = 0;
    std::int64_t removed = 0;
    bool operator==(const Counts&) const = default;
};

// Above this many table cells (old lines × new lines) no table is built: the
// diff lists every old line as removed and every new line as added.
inline constexpr std::int64_t maximumCells = 4'000'000;

std::vector<DiffLine> make(std::string_view oldText, std::string_view newText);
Counts counts(const std::vector<DiffLine>& diff);

} // namespace LineDiff

} // namespace zephra
