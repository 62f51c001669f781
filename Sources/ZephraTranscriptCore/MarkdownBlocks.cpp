/*
 * Cuts answer text into prose and fenced code blocks, either at once or while an answer streams.
 * Parser::feed takes one line at a time, gathering prose until an opening fence and code until a
 * closing fence; completed blocks collect in the parser while pending prose and an open fence stay
 * as its state. parse feeds every line, then appendFinished; IncrementalMarkdownBlocks feeds its
 * parser only complete lines and, on each refresh, feeds the trailing partial line to a copy, so
 * earlier lines are never parsed again.
 */
#include "ZephraTranscriptCore/MarkdownBlocks.h"

#include "ZephraModelKit/Support/Text.h"
#include "ZephraModelKit/Support/UTF8.h"
#include "ZephraTranscriptCore/MarkdownSupport.h"

#include <iterator>

namespace zephra {

namespace {

// The rest of the line after at most three spaces and exactly "```" (the
// rest may not begin with a fourth backtick, as neither fence allows it).
std::optional<std::string_view> afterFence(std::string_view line)
{
    std::size_t spaces = 0;
    // Only spaces count; a tab before the backticks means no fence.
    while (spaces < line.size() && line[spaces] == ' ')
        ++spaces;
    if (spaces > 3 || !line.substr(spaces).starts_with("```"))
        return std::nullopt;
    return line.substr(spaces + 3);
}

} // namespace

std::optional<MarkdownBlocks::FenceInfo> MarkdownBlocks::fenceInfo(std::string_view line)
{
    std::optional<std::string_view> info = afterFence(line);
    // A backtick anywhere after the opening three disqualifies the fence, so "```a`b" stays prose.
    if (!info || info->find('`') != std::string_view::npos)
        return std::nullopt;
    std::string_view trimmed = text::trimmingWhitespace(*info);
    // After trimming, the language is the first space-separated word: "```  swift extra" gives
    // "swift", and an info of only white space gives a fence with no language.
    std::size_t start = trimmed.find_first_not_of(' ');
    if (start == std::string_view::npos)
        return FenceInfo {};
    std::string_view word = trimmed.substr(start);
    return FenceInfo { std::string(word.substr(0, word.find(' '))) };
}

bool MarkdownBlocks::isClosingFence(std::string_view line)
{
    std::optional<std::string_view> rest = afterFence(line);
    if (!rest)
        return false;
    // After the backticks only white space may follow, decoded as UTF-8 so non-ASCII spaces count
    // and invalid bytes fail; "```swift" inside code is therefore body text, not a close.
    for (std::size_t offset = 0; offset < rest->size();) {
        utf8::Decoded scalar = utf8::decode(*rest, offset);
        if (!scalar.valid || !markdown::isRegexSpace(scalar.scalar))
            return false;
        offset += scalar.length;
    }
    return true;
}

void MarkdownBlocks::Parser::feed(std::string_view line)
{
    if (m_fenceOpen) {
        // Inside a fence no opening fence is looked for: every line that does not close it is
        // code.
        if (isClosingFence(line)) {
            m_blocks.push_back(MarkdownBlock { MarkdownBlock::Code { std::move(m_language), std::move(m_code), true } });
            m_language.reset();
            m_code.clear();
            m_hasCode = false;
            m_fenceOpen = false;
            return;
        }
        // m_hasCode tells an empty first line apart from no lines, so a blank first line still
        // gets its line feed before the next.
        if (m_hasCode)
            m_code += '\n';
        m_code += line;
        m_hasCode = true;
        return;
    }
    // Pending prose is flushed first, keeping blocks in text order.
    if (std::optional<FenceInfo> fence = fenceInfo(line)) {
        flushProse();
        m_language = std::move(fence->language);
        m_fenceOpen = true;
        return;
    }
    if (m_hasProse)
        m_prose += '\n';
    m_prose += line;
    m_hasProse = true;
}

void MarkdownBlocks::Parser::flushProse()
{
    // Prose made only of blank lines yields no block.
    std::string_view trimmed = text::trimmingWhitespaceAndNewlines(m_prose);
    if (!trimmed.empty())
        m_blocks.push_back(MarkdownBlock { MarkdownBlock::Text { std::string(trimmed) } });
    m_prose.clear();
    m_hasProse = false;
}

void MarkdownBlocks::Parser::appendFinished(std::vector<MarkdownBlock>& out) const
{
    out.insert(out.end(), m_blocks.begin(), m_blocks.end());
    // Copies, not moves: the method is const so the parser can go on taking lines afterwards.
    if (m_fenceOpen)
        out.push_back(MarkdownBlock { MarkdownBlock::Code { m_language, m_code, false } });
    std::string_view trimmed = text::trimmingWhitespaceAndNewlines(m_prose);
    if (!trimmed.empty())
        out.push_back(MarkdownBlock { MarkdownBlock::Text { std::string(trimmed) } });
}

std::vector<MarkdownBlock> MarkdownBlocks::parse(std::string_view text)
{
    Parser parser;
    for (std::string_view line : text::splitAtLineFeeds(text))
        parser.feed(line);
    std::vector<MarkdownBlock> blocks;
    parser.appendFinished(blocks);
    return blocks;
}

void IncrementalMarkdownBlocks::append(std::string_view delta)
{
    m_text += delta;
    refresh();
}

void IncrementalMarkdownBlocks::update(std::string_view text)
{
    // Only an extension of the current text feeds just the new suffix; any other text, even a
    // shorter prefix, is parsed again from the start.
    if (text.size() >= m_text.size() && text.starts_with(m_text)) {
        append(text.substr(m_text.size()));
        return;
    }
    m_text = std::string(text);
    m_lastLineStart = 0;
    m_finishedCount = 0;
    m_parser = {};
    m_blocks.clear();
    refresh();
}

void IncrementalMarkdownBlocks::refresh()
{
    // Lines ended by a line feed are final: feed them once.
    std::string_view text = m_text;
    // The loop stops at the last line feed, leaving m_lastLineStart at the unfinished tail, which
    // may be empty.
    for (std::size_t end = text.find('\n', m_lastLineStart); end != std::string_view::npos;
         end = text.find('\n', m_lastLineStart)) {
        m_parser.feed(text.substr(m_lastLineStart, end - m_lastLineStart));
        m_lastLineStart = end + 1;
    }
    // Blocks the parser has finished stay; only the open part is redone.
    m_blocks.erase(m_blocks.begin() + static_cast<std::ptrdiff_t>(m_finishedCount), m_blocks.end());
    std::vector<MarkdownBlock>& finished = m_parser.finishedBlocks();
    std::move(finished.begin(), finished.end(), std::back_inserter(m_blocks));
    finished.clear();
    m_finishedCount = m_blocks.size();
    // Feeding the tail to a copy keeps m_parser holding only final lines; the copy's open blocks
    // go after the finished ones.
    MarkdownBlocks::Parser last = m_parser;
    last.feed(text.substr(m_lastLineStart));
    last.appendFinished(m_blocks);
}

} // namespace zephra
