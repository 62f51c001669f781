#include "ZephraTranscriptCore/LineDiff.h"

#include "ZephraModelKit/Support/Text.h"

#include <string>
#include <unordered_map>

namespace zephra {

namespace {

// Lines compare by canonical equivalence; numbering each distinct line once
// turns the table's comparisons into integer ones.
class LineNumbering {
public:
    std::vector<std::uint32_t> number(const std::vector<std::string_view>& lines)
    {
        std::vector<std::uint32_t> numbers;
        numbers.reserve(lines.size());
        for (std::string_view line : lines) {
            std::string key = text::isNFC(line) ? std::string(line) : text::nfc(line);
            auto [it, inserted] = m_numbers.try_emplace(std::move(key), static_cast<std::uint32_t>(m_numbers.size()));
            numbers.push_back(it->second);
        }
        return numbers;
    }

private:
    std::unordered_map<std::string, std::uint32_t> m_numbers;
};

void append(std::vector<DiffLine>& diff, DiffLine::Kind kind, std::string_view text)
{
    diff.push_back(DiffLine { kind, std::string(text) });
}

// Every stretch between context lines: its removed lines, then its added ones.
std::vector<DiffLine> regrouped(std::vector<DiffLine> diff)
{
    std::vector<DiffLine> result;
    result.reserve(diff.size());
    std::vector<DiffLine> removed;
    std::vector<DiffLine> added;
    auto emitPending = [&] {
        for (DiffLine& line : removed)
            result.push_back(std::move(line));
        for (DiffLine& line : added)
            result.push_back(std::move(line));
        removed.clear();
        added.clear();
    };
    for (DiffLine& line : diff) {
        switch (line.kind) {
        case DiffLine::Kind::removed:
            removed.push_back(std::move(line));
            break;
        case DiffLine::Kind::added:
            added.push_back(std::move(line));
            break;
        case DiffLine::Kind::context:
            emitPending();
            result.push_back(std::move(line));
            break;
        }
    }
    emitPending();
    return result;
}

} // namespace

std::vector<std::string_view> LineDiff::lines(std::string_view text)
{
    std::vector<std::string_view> result;
    if (text.empty())
        return result;
    std::size_t start = 0;
    while (true) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            if (start < text.size())
                result.push_back(text.substr(start));
            break;
        }
        result.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return result;
}

std::vector<DiffLine> LineDiff::make(std::string_view oldText, std::string_view newText)
{
    const std::vector<std::string_view> a = lines(oldText);
    const std::vector<std::string_view> b = lines(newText);
    const std::size_t n = a.size();
    const std::size_t m = b.size();
    std::vector<DiffLine> diff;
    diff.reserve(n + m);

    if (n == 0 || m == 0 || static_cast<std::int64_t>(n) * static_cast<std::int64_t>(m) > maximumCells) {
        for (std::string_view line : a)
            append(diff, DiffLine::Kind::removed, line);
        for (std::string_view line : b)
            append(diff, DiffLine::Kind::added, line);
        return diff;
    }

    LineNumbering numbering;
    const std::vector<std::uint32_t> x = numbering.number(a);
    const std::vector<std::uint32_t> y = numbering.number(b);

    // The walk takes every match it meets, so a common prefix is all context
    // and needs no rows of the table.
    std::size_t prefix = 0;
    while (prefix < n && prefix < m && x[prefix] == y[prefix])
        ++prefix;

    // L[i][j]: length of the longest common subsequence of a[i…] and b[j…],
    // for i, j from the end of the common prefix on.
    const std::size_t rows = n - prefix + 1;
    const std::size_t columns = m - prefix + 1;
    std::vector<std::int32_t> table(rows * columns, 0);
    auto at = [&](std::size_t i, std::size_t j) -> std::int32_t& {
        return table[(i - prefix) * columns + (j - prefix)];
    };
    for (std::size_t i = n; i-- > prefix;) {
        for (std::size_t j = m; j-- > prefix;) {
            if (x[i] == y[j])
                at(i, j) = at(i + 1, j + 1) + 1;
            else
                at(i, j) = std::max(at(i + 1, j), at(i, j + 1));
        }
    }

    std::size_t i = 0;
    std::size_t j = 0;
    while (i < n) {
        if (j == m) {
            for (; i < n; ++i)
                append(diff, DiffLine::Kind::removed, a[i]);
            break;
        }
        if (x[i] == y[j]) {
            append(diff, DiffLine::Kind::context, a[i]);
            ++i;
            ++j;
        } else if (at(i + 1, j) < at(i, j + 1)) {
            append(diff, DiffLine::Kind::added, b[j]);
            ++j;
        } else {
            append(diff, DiffLine::Kind::removed, a[i]);
            ++i;
        }
    }
    for (; j < m; ++j)
        append(diff, DiffLine::Kind::added, b[j]);
    return regrouped(std::move(diff));
}

LineDiff::Counts LineDiff::counts(const std::vector<DiffLine>& diff)
{
    Counts result;
    for (const DiffLine& line : diff) {
        if (line.kind == DiffLine::Kind::added)
            ++result.added;
        else if (line.kind == DiffLine::Kind::removed)
            ++result.removed;
    }
    return result;
}

} // namespace zephra
