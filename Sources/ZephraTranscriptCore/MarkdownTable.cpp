/*
 * Splits pipe-table lines into cells and builds a MarkdownTable from a header, an alignment row
 * and body rows. parse takes the header line at index and needs the next line to be a delimiter
 * with the same number of cells. It then takes the following lines as rows until one has no pipe
 * or is rejected by cells. cells walks the line one user-perceived character at a time, so a pipe
 * or backslash joined with a combining mark counts as ordinary text.
 */
#include "ZephraTranscriptCore/MarkdownTable.h"

#include "ZephraModelKit/Support/Text.h"

namespace zephra {

namespace {

// Bytes of the user-perceived character at `offset`; an ASCII character is
// one unless a combining mark follows it.
std::size_t characterLength(std::string_view text, std::size_t offset)
{
    // An ASCII byte stands alone when the next byte is ASCII or the text ends; in every other case
    // the grapheme functions measure the cluster.
    if (offset + 1 >= text.size() || static_cast<unsigned char>(text[offset + 1]) < 0x80)
        return static_cast<unsigned char>(text[offset]) < 0x80 ? 1 : text::graphemePrefix(text.substr(offset), 1).size();
    return text::graphemePrefix(text.substr(offset), 1).size();
}

bool isDelimiterCell(std::string_view cell)
{
    if (cell.starts_with(':'))
        cell.remove_prefix(1);
    if (cell.ends_with(':'))
        cell.remove_suffix(1);
    // After at most one colon is removed from each end, the rest must be one or more dashes. "--",
    // ":-" and ":-:" pass, while ":" and "::" do not.
    return !cell.empty() && cell.find_first_not_of('-') == std::string_view::npos;
}

} // namespace

std::optional<std::vector<std::string>> MarkdownTable::cells(std::string_view line)
{
    std::string_view text = text::trimmingWhitespace(line);
    // Four leading spaces or a tab mark an indented code line, so such a line is never a table
    // line.
    if (text.empty() || line.starts_with("    ") || line.starts_with('\t'))
        return std::nullopt;
    if (text.starts_with('|') && characterLength(text, 0) == 1)
        text.remove_prefix(1);
    // A pipe after a backslash is escaped text, so it stays in place.
    if (text.ends_with('|') && !text.ends_with("\\|"))
        text.remove_suffix(1);

    std::vector<std::string> result;
    std::string cell;
    bool escaped = false;
    bool inCode = false;
    for (std::size_t offset = 0; offset < text.size();) {
        const std::size_t length = characterLength(text, offset);
        const std::string_view character = text.substr(offset, length);
        offset += length;
        // Only "\|" loses its backslash. Any other escaped character keeps it, so "a\*b" stays as
        // written.
        if (escaped) {
            if (character != "|")
                cell += '\\';
            cell += character;
            escaped = false;
        } else if (character == "\\") {
            escaped = true;
        } else if (character == "`") {
            inCode = !inCode;
            cell += character;
        } else if (character == "|" && !inCode) {
            result.emplace_back(text::trimmingWhitespace(cell));
            cell.clear();
        } else {
            cell += character;
        }
    }
    if (escaped)
        cell += '\\';
    // The last cell is always added, so a line with no pipe gives one cell. For example, "| a |
    // b\|c |" gives the cells "a" and "b|c".
    result.emplace_back(text::trimmingWhitespace(cell));
    return result;
}

std::optional<std::vector<MarkdownTable::Alignment>> MarkdownTable::delimiter(std::string_view line)
{
    if (line.find('-') == std::string_view::npos)
        return std::nullopt;
    std::optional<std::vector<std::string>> parts = cells(line);
    if (!parts)
        return std::nullopt;
    std::vector<Alignment> alignments;
    for (const std::string& cell : *parts) {
        if (!isDelimiterCell(cell))
            return std::nullopt;
        const bool leadingColon = cell.starts_with(':');
        const bool trailingColon = cell.ends_with(':');
        // ":--" is leading, "--:" is trailing, ":-:" is center, and plain dashes are leading.
        alignments.push_back(leadingColon && trailingColon ? Alignment::center
                : trailingColon                            ? Alignment::trailing
                                                           : Alignment::leading);
    }
    if (line.find('|') == std::string_view::npos)
        return std::nullopt;
    return alignments;
}

std::optional<std::pair<MarkdownTable, std::size_t>> MarkdownTable::parse(
    const std::vector<std::string_view>& lines, std::size_t index)
{
    if (index >= lines.size() || index + 1 >= lines.size())
        return std::nullopt;
    if (lines[index].find('|') == std::string_view::npos)
        return std::nullopt;
    std::optional<std::vector<std::string>> header = cells(lines[index]);
    if (!header)
        return std::nullopt;
    std::optional<std::vector<Alignment>> alignments = delimiter(lines[index + 1]);
    // Differing cell counts reject the pair, so "| a | b |" above "| --- |" is not a table.
    if (!alignments || alignments->size() != header->size())
        return std::nullopt;

    MarkdownTable table { std::move(*header), std::move(*alignments), {} };
    for (std::size_t i = index + 2; i < lines.size(); ++i) {
        if (lines[i].find('|') == std::string_view::npos)
            break;
        std::optional<std::vector<std::string>> row = cells(lines[i]);
        if (!row)
            break;
        // Short rows are padded with empty cells, and long rows are cut to the header width.
        row->resize(table.header.size());
        table.rows.push_back(std::move(*row));
    }
    // For example, a header, a delimiter and three rows followed by a line with no pipe give 5.
    const std::size_t lineCount = 2 + table.rows.size();
    return std::pair { std::move(table), lineCount };
}

} // namespace zephra
