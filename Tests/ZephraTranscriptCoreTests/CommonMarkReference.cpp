/*
 * Runs the cmark-gfm program on a document and reads its XML output. From that output it pulls
 * what the line-level analysers are compared with: code blocks with their info strings, a one-line
 * summary of the first block, or a table's header, alignments and cells. Code blocks and the first
 * block are found by regular expressions over the XML; tables by scanning the XML line by line.
 */
#include "ZephraTranscriptCoreTests/CommonMarkReference.h"

#include "ZephraTranscriptCoreTests/TestSupport.h"

#include "ZephraModelKit/Support/Regex.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sstream>

namespace zephra::testing::cmark {

namespace {

std::string xml(const std::string& document, bool tables)
{
    std::vector<std::string> arguments = { "-t", "xml" };
    // The table extension is enabled only when asked for, so the other readers parse without GFM
    // tables.
    if (tables)
        arguments.insert(arguments.begin(), { "-e", "table" });
    ProgramOutput run = runProgram("cmark-gfm", arguments, std::filesystem::current_path(), document);
    // A nonzero exit status fails the test, but the output is still returned.
    EXPECT_EQ(run.status, 0) << run.output;
    return run.output;
}

std::string unescaped(std::string text)
{
    // "&amp;" comes last so that "&amp;lt;" ends as "&lt;" and is not unescaped twice.
    const std::pair<const char*, const char*> entities[]
        = { { "&lt;", "<" }, { "&gt;", ">" }, { "&quot;", "\"" }, { "&#39;", "'" }, { "&amp;", "&" } };
    for (auto [entity, character] : entities)
        for (std::size_t at = text.find(entity); at != std::string::npos; at = text.find(entity, at + 1))
            text.replace(at, std::string_view(entity).size(), character);
    return text;
}

std::string group(const std::string& text, const Regex::Match& match, std::size_t index)
{
    // Group index 0 is the first capture group. A group that took no part in the match yields an
    // empty text.
    const std::optional<Regex::Range>& range = match.groups[index];
    return range ? unescaped(text.substr(range->offset, range->length)) : std::string();
}

// The texts inside the first element named `tag`.
std::string textsIn(const std::string& out, const std::string& tag)
{
    std::size_t start = out.find("<" + tag);
    // The span ends at the first closing tag after the opening one, and all texts of nested
    // elements before it are joined. A missing opening or closing tag gives "".
    std::size_t end = out.find("</" + tag + ">", start);
    if (start == std::string::npos || end == std::string::npos)
        return "";
    static const Regex text(R"(<text xml:space="preserve">([^<]*)</text>)");
    std::string inside = out.substr(start, end - start);
    std::string result;
    for (const Regex::Match& match : text.allMatches(inside))
        result += group(inside, match, 0);
    return result;
}

} // namespace

std::vector<CodeBlock> codeBlocks(const std::string& document)
{
    const std::string out = xml(document, false);
    // (?s) lets the literal span lines. A block without an info attribute gets an empty info.
    static const Regex block(R"re((?s)<code_block(?: info="([^"]*)")? xml:space="preserve">(.*?)</code_block>)re");
    std::vector<CodeBlock> blocks;
    for (const Regex::Match& match : block.allMatches(out))
        blocks.push_back({ group(out, match, 0), group(out, match, 1) });
    return blocks;
}

std::string firstBlock(const std::string& document)
{
    const std::string out = xml(document, false);
    static const Regex firstElement(R"(<document[^>]*>\s*<([a-z_]+)([^>]*)>)");
    std::optional<Regex::Match> match = firstElement.firstMatch(out);
    if (!match)
        return "";
    const std::string name = group(out, *match, 0);
    const std::string attributes = group(out, *match, 1);
    auto attribute = [&](const std::string& key) {
        std::size_t at = attributes.find(key + "=\"");
        if (at == std::string::npos)
            return std::string();
        // Skips the key, the equals sign and the opening quote; for level="2" the value read is 2.
        at += key.size() + 2;
        return attributes.substr(at, attributes.find('"', at) - at);
    };
    if (name == "heading")
        return "heading " + attribute("level") + ": " + textsIn(out, "heading");
    if (name == "list" && attribute("type") == "bullet")
        return "bullet: " + textsIn(out, "item");
    if (name == "list")
        return "ordered " + attribute("start") + (attribute("delim") == "paren" ? ")" : ".") + ": " + textsIn(out, "item");
    if (name == "block_quote")
        return "quote: " + textsIn(out, "block_quote");
    if (name == "thematic_break")
        return "rule";
    // Any other first block, such as a paragraph, is named by its element.
    return name;
}

std::optional<Table> table(const std::string& document)
{
    const std::string out = xml(document, true);
    if (out.find("<table>") == std::string::npos)
        return std::nullopt;
    Table result;
    // row points at the header or at the latest row, and cell at the latest cell. Both are retaken
    // after each emplace_back, since growing a vector can move its elements.
    std::vector<std::string>* row = nullptr;
    std::string* cell = nullptr;
    static const Regex text(R"(<text xml:space="preserve">([^<]*)</text>)");
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        std::string_view trimmed = line;
        trimmed.remove_prefix(std::min(trimmed.find_first_not_of(' '), trimmed.size()));
        if (trimmed.starts_with("</table>")) {
            // Clearing both pointers after the table keeps any later text out of its cells.
            row = nullptr;
            cell = nullptr;
        } else if (trimmed.starts_with("<table_header")) {
            row = &result.header;
        } else if (trimmed.starts_with("<table_row")) {
            result.rows.emplace_back();
            row = &result.rows.back();
        } else if (trimmed.starts_with("<table_cell") && row) {
            row->emplace_back();
            cell = &row->back();
            if (row == &result.header) {
                // 7 is the length of align=" . Only header cells record an alignment, and a header
                // cell without the attribute records "".
                std::size_t at = trimmed.find("align=\"");
                result.alignments.push_back(at == std::string_view::npos
                        ? ""
                        : std::string(trimmed.substr(at + 7, trimmed.find('"', at + 7) - at - 7)));
            }
        } else if (std::optional<Regex::Match> match = text.firstMatch(line); match && cell) {
            *cell += group(line, *match, 0);
        }
    }
    return result;
}

} // namespace zephra::testing::cmark
