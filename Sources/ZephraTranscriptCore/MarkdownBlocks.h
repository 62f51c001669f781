#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zephra {

// A prose block or a fenced code block of an answer.
struct MarkdownBlock {
    struct Text {
        std::string text; // never empty; trimmed of white space and line breaks
        bool operator==(const Text&) const = default;
    };
    struct Code {
        std::optional<std::string> language;
        std::string body; // the lines between the fences, untouched
        bool isComplete = true; // false while the closing fence has not arrived
        bool operator==(const Code&) const = default;
    };

    std::variant<Text, Code> value;
    bool operator==(const MarkdownBlock&) const = default;
};

// Cuts an answer into prose and fenced code blocks (three backticks, at most
// three spaces before them). A fence still open at the end, as while an
// answer streams, is an incomplete code block. Nothing inline is recognised.
namespace MarkdownBlocks {

std::vector<MarkdownBlock> parse(std::string_view text);

struct FenceInfo {
    std::optional<std::string> language;
    bool operator==(const FenceInfo&) const = default;
};
// Nothing when the line is no opening fence.
std::optional<FenceInfo> fenceInfo(std::string_view line);
bool isClosingFence(std::string_view line);

// The fold over lines that `parse` runs, open so that a streaming answer can
// keep the lines it has finished.
class Parser {
public:
    void feed(std::string_view line);
    // The blocks of everything fed, as if the text ended here; the parser is
    // left as it is.
    void appendFinished(std::vector<MarkdownBlock>& out) const;
    // Blocks that no later line can change.
    std::vector<MarkdownBlock>& finishedBlocks() { return m_blocks; }

private:
    void flushProse();

    std::vector<MarkdownBlock> m_blocks;
    std::string m_prose; // pending prose lines, joined with line feeds
    bool m_hasProse = false;
    std::string m_code;
    bool m_hasCode = false;
    std::optional<std::string> m_language;
    bool m_fenceOpen = false;
};

} // namespace MarkdownBlocks

// The blocks of an answer that grows while it streams: each delta is cut
// into lines once, and only the unfinished last line and the open block are
// looked at again. `blocks()` always equals MarkdownBlocks::parse(text()).
class IncrementalMarkdownBlocks {
public:
    void append(std::string_view delta);
    // A text that extends the current one continues; any other starts over.
    void update(std::string_view text);

    const std::string& text() const { return m_text; }
    const std::vector<MarkdownBlock>& blocks() const { return m_blocks; }

private:
    void refresh();

    std::string m_text;
    std::size_t m_lastLineStart = 0; // every line before it is fed to m_parser
    MarkdownBlocks::Parser m_parser; // holds no finished blocks between calls
    std::vector<MarkdownBlock> m_blocks;
    std::size_t m_finishedCount = 0; // blocks no later text can change
};

} // namespace zephra
