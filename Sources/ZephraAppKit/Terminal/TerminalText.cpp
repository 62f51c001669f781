/*
 * Decodes the raw bytes into Unicode scalars, then replays them through a line writer that moves a
 * cursor like a terminal, so carriage returns and backspaces overwrite earlier text instead of
 * piling up. Escape sequences are skipped whole and other control characters dropped, and the
 * finished lines are joined with single newlines. `tail` works on such cleaned text separately: it
 * splits at newlines and keeps lines from the end until either the line limit or the byte limit
 * would be passed.
 */
#include "ZephraAppKit/Terminal/TerminalText.h"

#include "ZephraModelKit/Support/UTF8.h"

#include <vector>

namespace zephra::TerminalText {

namespace {

constexpr char32_t escape = 0x1B;

// Holds the finished lines plus the line under the cursor; the column can sit anywhere up to the
// line's length, so writing either overwrites or appends. For example, "abc" then a carriage
// return then "X" leaves "Xbc".
class LineWriter {
public:
    void write(char32_t scalar)
    {
        if (m_column < m_line.size())
            m_line[m_column] = scalar;
        else
            m_line.push_back(scalar);
        ++m_column;
    }
    // Only moves the cursor back and erases nothing, so "ab", backspace, "c" gives "ac"; at column
    // 0 it stays put.
    void backspace()
    {
        if (m_column > 0)
            --m_column;
    }
    void carriageReturn() { m_column = 0; }
    // Empty lines are kept here, so blank lines between output survive; only trailing ones are
    // dropped in `finish`.
    void lineFeed()
    {
        finishLine();
        m_line.clear();
        m_column = 0;
    }
    std::string finish()
    {
        // A last line without a newline counts only if it holds something.
        if (!m_line.empty())
            finishLine();
        while (!m_lines.empty() && m_lines.back().empty())
            m_lines.pop_back();
        std::string text;
        for (std::size_t i = 0; i < m_lines.size(); ++i) {
            if (i > 0)
                text += '\n';
            text += m_lines[i];
        }
        return text;
    }

private:
    // Trailing spaces and tabs are cut even when the cursor had moved back past them, and only
    // here are scalars encoded back to UTF-8.
    void finishLine()
    {
        std::size_t end = m_line.size();
        while (end > 0 && (m_line[end - 1] == U' ' || m_line[end - 1] == U'\t'))
            --end;
        std::string text;
        for (std::size_t i = 0; i < end; ++i)
            utf8::append(text, m_line[i]);
        m_lines.push_back(std::move(text));
    }

    std::vector<std::string> m_lines;
    std::vector<char32_t> m_line;
    std::size_t m_column = 0;
};

// Index after the escape sequence that starts at `start` (an ESC), or the
// end when it runs to the end of the input.
std::size_t skipEscape(const std::vector<char32_t>& scalars, std::size_t start)
{
    std::size_t size = scalars.size();
    // A lone ESC at the very end swallows nothing more and ends the scan.
    if (start + 1 >= size)
        return size;
    char32_t introducer = scalars[start + 1];
    // String-type sequences (OSC, PM, APC, DCS) run until BEL (7) or the two-scalar terminator ESC
    // followed by a backslash; an unterminated one eats the rest of the input.
    if (introducer == U']' || introducer == U'^' || introducer == U'_' || introducer == U'P') {
        for (std::size_t i = start + 2; i < size; ++i) {
            if (scalars[i] == 7)
                return i + 1;
            if (scalars[i] == escape && i + 1 < size && scalars[i + 1] == U'\\')
                return i + 2;
        }
        return size;
    }
    // A CSI sequence ends at its first final byte in 64 to 126; for ESC [ 3 1 m the 'm' ends it
    // and the scan resumes after it.
    if (introducer == U'[') {
        for (std::size_t i = start + 2; i < size; ++i) {
            if (scalars[i] >= 64 && scalars[i] <= 126)
                return i + 1;
        }
        return size;
    }
    // Any other escape is taken as ESC plus one scalar.
    return start + 2;
}

std::vector<char32_t> decodeScalars(std::string_view bytes)
{
    std::vector<char32_t> scalars;
    // There are never more scalars than bytes, so this reserve is enough.
    scalars.reserve(bytes.size());
    for (std::size_t offset = 0; offset < bytes.size();) {
        auto byte = static_cast<unsigned char>(bytes[offset]);
        // ASCII bytes map straight to scalars without the decoder.
        if (byte < 0x80) {
            scalars.push_back(byte);
            ++offset;
            continue;
        }
        auto decoded = utf8::decode(bytes, offset);
        scalars.push_back(decoded.scalar);
        offset += decoded.length;
    }
    return scalars;
}

} // namespace

std::string clean(std::string_view bytes)
{
    std::vector<char32_t> scalars = decodeScalars(bytes);
    LineWriter writer;
    // Byte values are ASCII controls: 8 backspace, 9 tab, 10 line feed, 13 carriage return; a tab
    // takes one column like any other scalar.
    for (std::size_t i = 0; i < scalars.size();) {
        char32_t scalar = scalars[i];
        switch (scalar) {
        case 8:
            writer.backspace();
            break;
        case 9:
            writer.write(U'\t');
            break;
        case 10:
            writer.lineFeed();
            break;
        case 13:
            writer.carriageReturn();
            break;
        case escape:
            i = skipEscape(scalars, i);
            // `continue` skips the shared `++i`, since `skipEscape` already returns the index
            // after the sequence.
            continue;
        default:
            // Other C0 controls and DEL (127) produce nothing and do not move the cursor.
            if (scalar >= 32 && scalar != 127)
                writer.write(scalar);
            break;
        }
        ++i;
    }
    return writer.finish();
}

Tail tail(std::string_view text, std::size_t maxLines, std::size_t maxBytes)
{
    std::vector<std::string_view> lines;
    // Text ending in a newline yields an empty last line, and an empty text yields one empty line.
    for (std::size_t start = 0;;) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    std::size_t kept = 0;
    std::size_t total = 0;
    for (std::size_t i = lines.size(); i > 0; --i) {
        if (kept >= maxLines)
            break;
        // Each kept line after the first also pays for its joining newline. With "a\nbb\nccc" and
        // 6 bytes, "ccc" costs 3 and "bb" 3 more, so "a" (2) no longer fits and the result is
        // "bb\nccc" with truncated set.
        std::size_t cost = lines[i - 1].size() + (kept > 0 ? 1 : 0);
        if (total + cost > maxBytes)
            break;
        total += cost;
        ++kept;
    }
    Tail result;
    // If the last line alone exceeds `maxBytes`, nothing is kept and the result is empty but
    // truncated.
    result.truncated = kept < lines.size();
    for (std::size_t i = lines.size() - kept; i < lines.size(); ++i) {
        if (i > lines.size() - kept)
            result.text += '\n';
        result.text += lines[i];
    }
    return result;
}

} // namespace zephra::TerminalText
