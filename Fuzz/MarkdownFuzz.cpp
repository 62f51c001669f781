// The Markdown analysers on any answer: the streaming blocks equal a whole
// parse, one line class per line, and every table keeps its shape.
#include "FuzzSupport.h"

#include "ZephraModelKit/Support/Text.h"
#include "ZephraModelKit/Support/UTF8.h"
#include "ZephraTranscriptCore/MarkdownBlocks.h"
#include "ZephraTranscriptCore/MarkdownLines.h"
#include "ZephraTranscriptCore/MarkdownSupport.h"
#include "ZephraTranscriptCore/MarkdownTable.h"

using namespace zephra;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text = utf8::decodeLossy(fuzz::bytes(data, size));

    // Streamed in pieces of a length the input chooses.
    IncrementalMarkdownBlocks streamed;
    const std::size_t piece = 1 + (size ? data[0] % 13 : 0);
    for (std::size_t at = 0; at < text.size(); at += piece) {
        streamed.append(std::string_view(text).substr(at, piece));
        fuzz::require(streamed.blocks() == MarkdownBlocks::parse(streamed.text()), "streamed blocks differ");
    }
    for (const MarkdownBlock& block : MarkdownBlocks::parse(text))
        if (const auto* prose = std::get_if<MarkdownBlock::Text>(&block.value))
            fuzz::require(!prose->text.empty(), "an empty prose block");

    const std::vector<std::string_view> lines = text::splitAtLineFeeds(text);
    fuzz::require(MarkdownLines::parse(text).size() == lines.size(), "not one class per line");
    for (std::size_t index = 0; index < lines.size(); ++index) {
        auto table = MarkdownTable::parse(lines, index);
        if (!table)
            continue;
        const MarkdownTable& shape = table->first;
        fuzz::require(!shape.header.empty() && shape.alignments.size() == shape.header.size(), "a table header out of shape");
        for (const auto& row : shape.rows)
            fuzz::require(row.size() == shape.header.size(), "a row out of shape");
        fuzz::require(table->second == 2 + shape.rows.size() && index + table->second <= lines.size(), "a wrong line count");
    }
    return 0;
}
