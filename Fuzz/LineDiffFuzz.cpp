// Line diffs: the context and removed lines are the old text's lines in
// order, the context and added lines the new text's, the counts count them,
// and the context is a longest common subsequence (checked against a plain
// table for small texts).
#include "FuzzSupport.h"

#include "ZephraModelKit/Support/Text.h"
#include "ZephraTranscriptCore/LineDiff.h"

#include <algorithm>

using namespace zephra;

namespace {

std::size_t longestCommon(const std::vector<std::string_view>& a, const std::vector<std::string_view>& b)
{
    std::vector<std::size_t> row(b.size() + 1, 0);
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = 0;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            std::size_t above = row[j];
            row[j] = a[i - 1] == b[j - 1] ? diagonal + 1 : std::max(row[j], row[j - 1]);
            diagonal = above;
        }
    }
    return row[b.size()];
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto [oldText, newText] = fuzz::split(fuzz::bytes(data, size));
    auto diff = LineDiff::make(oldText, newText);
    auto oldLines = text::lineFeedTerminatedLines(oldText);
    auto newLines = text::lineFeedTerminatedLines(newText);
    std::vector<std::string_view> before, after;
    std::size_t context = 0;
    LineDiff::Counts counted;
    for (const auto& line : diff) {
        if (line.kind != DiffLine::Kind::added)
            before.push_back(line.text);
        if (line.kind != DiffLine::Kind::removed)
            after.push_back(line.text);
        context += line.kind == DiffLine::Kind::context;
        counted.added += line.kind == DiffLine::Kind::added;
        counted.removed += line.kind == DiffLine::Kind::removed;
    }
    fuzz::require(before == oldLines, "the diff does not rebuild the old text");
    fuzz::require(after == newLines, "the diff does not rebuild the new text");
    fuzz::require(LineDiff::counts(diff) == counted, "the counts differ from the lines");
    if (oldLines.size() * newLines.size() <= 4096)
        fuzz::require(context == longestCommon(oldLines, newLines), "the context is not a longest common subsequence");
    return 0;
}
