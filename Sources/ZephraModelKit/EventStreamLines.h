#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zephra {

// Cuts a streamed body into lines at CR, LF and CRLF only. Other Unicode line
// separators may stand raw inside JSON strings and must not split a payload.
class EventStreamLines {
public:
    // Calls `onLine(std::string_view)` for every complete line in `bytes`;
    // `onLine` returns false to stop early (then `feed` returns false too).
    template<typename OnLine>
    bool feed(std::string_view bytes, OnLine&& onLine)
    {
        return feed(bytes, onLine, [](std::string_view, std::size_t) { return std::string_view::npos; });
    }

    // As above, and before cutting a line that starts in `bytes` at `start`,
    // offers it to `claim(bytes, start)`: a reader that recognised and used
    // the whole line returns the index of its CR or LF (which must be the
    // first at or after `start`), and `onLine` is not called for it; npos lets
    // the line be cut as usual. A reader may use several lines in a row, each
    // but the last ending with a lone LF, and return the last one's CR or LF.
    // Spares a second pass over the common lines.
    template<typename OnLine, typename Claim>
    bool feed(std::string_view bytes, OnLine&& onLine, Claim&& claim);

    // The unterminated last line, if any.
    std::optional<std::string> finish();

private:
    std::string m_partial;
    bool m_skipLF = false; // the previous chunk ended with CR
};

// Index of the first CR or LF at or after `from`, or the size when there is none.
std::size_t findLineBreak(std::string_view bytes, std::size_t from);

template<typename OnLine, typename Claim>
bool EventStreamLines::feed(std::string_view bytes, OnLine&& onLine, Claim&& claim)
{
    std::size_t start = 0;
    if (m_skipLF && !bytes.empty()) {
        m_skipLF = false;
        if (bytes[0] == '\n')
            start = 1;
    }
    while (start < bytes.size()) {
        bool keepGoing = true;
        std::size_t i = m_partial.empty() ? claim(bytes, start) : std::string_view::npos;
        if (i == std::string_view::npos) {
            i = findLineBreak(bytes, start);
            if (i == bytes.size())
                break;
            if (m_partial.empty()) {
                keepGoing = onLine(bytes.substr(start, i - start));
            } else {
                m_partial.append(bytes.data() + start, i - start);
                keepGoing = onLine(std::string_view(m_partial));
                m_partial.clear();
            }
        }
        if (bytes[i] == '\r') {
            if (i + 1 < bytes.size()) {
                if (bytes[i + 1] == '\n')
                    ++i;
            } else {
                m_skipLF = true;
            }
        }
        start = i + 1;
        if (!keepGoing)
            return false;
    }
    if (start < bytes.size())
        m_partial.append(bytes.data() + start, bytes.size() - start);
    return true;
}

} // namespace zephra
