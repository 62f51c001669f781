#include "ZephraTranscriptCore/LineDiff.h"

#include "ZephraModelKit/Support/Text.h"

#include <algorithm>
#include <limits>
#include <optional>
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

// The edit distance from any point (i, j) to the end of both line lists,
// found by Myers' greedy search run backwards from the end: level d holds,
// for each diagonal k = i - j, the smallest i from which the end is d or
// fewer edits away. Along a diagonal that distance never grows towards the
// end, so (i, j) is within d edits exactly when i is at least that value.
// Time and space grow with (n + m) · D, D being the distance of the whole;
// the search gives up once its work passes `budget` steps.
class EditDistances {
public:
    EditDistances(const std::vector<std::uint32_t>& x, const std::vector<std::uint32_t>& y, std::int64_t budget)
        : m_n(static_cast<std::int64_t>(x.size()))
        , m_m(static_cast<std::int64_t>(y.size()))
        , m_endDiagonal(m_n - m_m)
    {
        std::int64_t work = 0;
        auto slide = [&](std::int64_t i, std::int64_t k) {
            while (i > 0 && i - k > 0 && x[static_cast<std::size_t>(i - 1)] == y[static_cast<std::size_t>(i - k - 1)]) {
                --i;
                ++work;
            }
            return i;
        };
        for (std::int64_t d = 0;; ++d) {
            Level level;
            level.first = std::max(m_endDiagonal - d, -m_m);
            if ((level.first - m_endDiagonal - d) % 2 != 0)
                ++level.first;
            level.last = std::min(m_endDiagonal + d, m_n);
            if ((level.last - m_endDiagonal - d) % 2 != 0)
                --level.last;
            level.offset = m_starts.size();
            for (std::int64_t k = level.first; k <= level.last; k += 2) {
                std::int64_t best = unreachable;
                if (d == 0) {
                    best = m_n;
                } else {
                    // One line back on diagonal k + 1 (removing a[i - 1]) or on
                    // k - 1 (adding b[j - 1]), whichever reaches further.
                    const std::int64_t fromAbove = smallestStart(d - 1, k + 1);
                    if (fromAbove != unreachable && fromAbove >= 1)
                        best = fromAbove - 1;
                    const std::int64_t fromBelow = smallestStart(d - 1, k - 1);
                    if (fromBelow != unreachable && fromBelow - k >= 0)
                        best = std::min(best, fromBelow);
                }
                if (best != unreachable)
                    best = slide(best, k);
                m_starts.push_back(static_cast<std::int32_t>(best));
                ++work;
            }
            m_levels.push_back(level);
            if (atMost(0, 0, d)) {
                m_total = d;
                break;
            }
            if (work > budget) {
                m_levels.clear();
                m_starts.clear();
                break;
            }
        }
    }

    // Nothing when the search gave up.
    std::optional<std::int64_t> total() const { return m_total; }

    // Whether the end is at most d edits away from (i, j).
    bool atMost(std::size_t i, std::size_t j, std::int64_t d) const
    {
        const std::int64_t row = static_cast<std::int64_t>(i);
        if (d < 0 || d >= static_cast<std::int64_t>(m_levels.size()))
            return false;
        const std::int64_t start = smallestStart(d, row - static_cast<std::int64_t>(j));
        return start != unreachable && row >= start;
    }

private:
    struct Level {
        std::int64_t first = 0; // diagonals first, first + 2, …, last
        std::int64_t last = -1;
        std::size_t offset = 0;
    };

    // Line counts stay far below this: the cell limit bounds n × m.
    static constexpr std::int64_t unreachable = std::numeric_limits<std::int32_t>::max();

    std::int64_t smallestStart(std::int64_t d, std::int64_t k) const
    {
        const Level& level = m_levels[static_cast<std::size_t>(d)];
        if (k < level.first || k > level.last || (k - level.first) % 2 != 0)
            return unreachable;
        return m_starts[level.offset + static_cast<std::size_t>((k - level.first) / 2)];
    }

    std::int64_t m_n;
    std::int64_t m_m;
    std::int64_t m_endDiagonal;
    std::optional<std::int64_t> m_total;
    std::vector<Level> m_levels;
    std::vector<std::int32_t> m_starts;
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

std::vector<DiffLine> LineDiff::make(std::string_view oldText, std::string_view newText)
{
    const std::vector<std::string_view> a = text::lineFeedTerminatedLines(oldText);
    const std::vector<std::string_view> b = text::lineFeedTerminatedLines(newText);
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

    // The walk takes every match it meets; elsewhere it removes a line when
    // that still leads to a shortest script (`removing`), and adds one otherwise.
    auto walk = [&](auto&& removing) {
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
            } else if (removing(i, j)) {
                append(diff, DiffLine::Kind::removed, a[i]);
                ++i;
            } else {
                append(diff, DiffLine::Kind::added, b[j]);
                ++j;
            }
        }
        for (; j < m; ++j)
            append(diff, DiffLine::Kind::added, b[j]);
    };

    // The search costs (n + m) · D; when that would pass the table's own size
    // (very unequal lengths far apart) the table is cheaper.
    const std::int64_t tableCells = static_cast<std::int64_t>((n + 1) * (m + 1));
    const EditDistances distances(x, y, tableCells);
    if (std::optional<std::int64_t> total = distances.total()) {
        std::int64_t d = *total;
        walk([&](std::size_t i, std::size_t j) { return distances.atMost(i + 1, j, --d); });
        return regrouped(std::move(diff));
    }

    // A common prefix is all context and needs no rows of the table.
    std::size_t prefix = 0;
    while (prefix < n && prefix < m && x[prefix] == y[prefix])
        ++prefix;
    // L[i][j]: length of the longest common subsequence of a[i…] and b[j…],
    // for i, j from the end of the common prefix on.
    const std::size_t columns = m - prefix + 1;
    std::vector<std::int32_t> table((n - prefix + 1) * columns, 0);
    auto at = [&](std::size_t i, std::size_t j) -> std::int32_t& {
        return table[(i - prefix) * columns + (j - prefix)];
    };
    for (std::size_t i = n; i-- > prefix;) {
        for (std::size_t j = m; j-- > prefix;)
            at(i, j) = x[i] == y[j] ? at(i + 1, j + 1) + 1 : std::max(at(i + 1, j), at(i, j + 1));
    }
    walk([&](std::size_t i, std::size_t j) { return !(at(i + 1, j) < at(i, j + 1)); });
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
