#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zephra {

// A pipe table: header line, delimiter line and body rows. Cells are given
// as written (trimmed, "\|" resolved); inline Markdown is left to the view.
struct MarkdownTable {
    enum class Alignment { leading, center, trailing };

    std::vector<std::string> header; // never empty
    std::vector<Alignment> alignments; // one per header cell
    std::vector<std::vector<std::string>> rows; // each as long as the header

    // The table whose header is lines[index], with the number of lines it
    // takes from there (2 + its rows).
    static std::optional<std::pair<MarkdownTable, std::size_t>> parse(
        const std::vector<std::string_view>& lines, std::size_t index);
    // Nothing for a line that cannot be a table line (blank, or indented by
    // four spaces or a tab).
    static std::optional<std::vector<std::string>> cells(std::string_view line);
    static std::optional<std::vector<Alignment>> delimiter(std::string_view line);

    bool operator==(const MarkdownTable&) const = default;
};

} // namespace zephra
