#pragma once

#include <optional>
#include <string>
#include <vector>

// What cmark-gfm makes of a small document, read from its XML output: just
// enough to compare with our line-level analysers where the grammars agree.
namespace zephra::testing::cmark {

struct CodeBlock {
    std::string info;
    std::string literal;
};
std::vector<CodeBlock> codeBlocks(const std::string& document);

// The first block of the document as "heading 2: text", "bullet: text",
// "ordered 1.: text", "quote: text", "rule", "paragraph", or "" when empty.
std::string firstBlock(const std::string& document);

struct Table {
    std::vector<std::string> header;
    std::vector<std::string> alignments; // "", "left", "center", "right"
    std::vector<std::vector<std::string>> rows;
};
// Nothing when the document is no table.
std::optional<Table> table(const std::string& document);

} // namespace zephra::testing::cmark
