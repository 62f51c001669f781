/*
 * Reads prompts for an interactive session. On a terminal, readLine and readKey switch to raw mode
 * and take bytes one at a time through readByte, which serves m_pending first; readLine edits a
 * UTF-8 buffer and redraws it with refresh. Off a terminal they fall back to plain newline-ended
 * reads. While a turn runs, watchForEscape on another thread holds m_inputMutex and reads keys
 * into m_pending. A read takes the input back through InputClaim, which raises m_claims and
 * signals m_yield so the watch lets go. History is loaded and trimmed when the editor is built,
 * and rewritten whole after each addition.
 */
#include "zephra-code/LineEditor.h"

#include "ZephraModelKit/Support/AtomicFile.h"
#include "ZephraModelKit/Support/FileDescriptor.h"
#include "ZephraModelKit/Support/WakeSignal.h"

#include <cerrno>
#include <cwchar>
#include <fstream>
#include <functional>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace zephra {

namespace {

// UTF-8 continuation bytes have the form 10xxxxxx, so masking the top two bits leaves 0x80: for
// example 0xA9 & 0xC0 == 0x80, while a lead byte 0xC3 gives 0xC0.
bool isContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Start of the code point before `at`.
std::size_t previousBoundary(const std::string& text, std::size_t at)
{
    // Steps back one byte, then over any continuation bytes. For "é" (C3 A9) with at = 2, at
    // becomes 1 (A9, a continuation), then 0, and 0 is returned.
    if (at == 0)
        return 0;
    --at;
    while (at > 0 && isContinuation(static_cast<unsigned char>(text[at])))
        --at;
    return at;
}

// Skips the lead byte, then its continuation bytes. For "aé" with at = 1, at becomes 2 (A9), then
// 3, the end. At or past the end it returns the size.
std::size_t nextBoundary(const std::string& text, std::size_t at)
{
    if (at >= text.size())
        return text.size();
    ++at;
    while (at < text.size() && isContinuation(static_cast<unsigned char>(text[at])))
        ++at;
    return at;
}

// Columns the text takes on a terminal: wide characters two, combining marks
// none, anything the locale cannot tell one.
int displayWidth(std::string_view text)
{
    int width = 0;
    std::mbstate_t state {};
    const char* at = text.data();
    const char* end = text.data() + text.size();
    // Decoding follows the current locale's multibyte rules, so widths depend on the locale the
    // process runs in.
    while (at < end) {
        wchar_t wide = 0;
        std::size_t length = std::mbrtowc(&wide, at, static_cast<std::size_t>(end - at), &state);
        // -1 (invalid), -2 (incomplete at the end) and 0 (a null character) each count one column.
        // The shift state is reset and the remaining continuation bytes are skipped, so one broken
        // character is not counted byte by byte.
        if (length == static_cast<std::size_t>(-1) || length == static_cast<std::size_t>(-2) || length == 0) {
            state = {};
            ++width;
            ++at;
            while (at < end && isContinuation(static_cast<unsigned char>(*at)))
                ++at;
            continue;
        }
        // wcwidth gives -1 for characters it cannot print; those count one column, like
        // undecodable bytes.
        int columns = ::wcwidth(wide);
        width += columns < 0 ? 1 : columns;
        at += length;
    }
    return width;
}


} // namespace

// The terminal in raw mode for as long as it lives; restored as it was.
class LineEditor::RawMode {
public:
    explicit RawMode(int fd)
        : m_fd(fd)
    {
        // If the settings cannot be read, m_active stays false and the destructor leaves the
        // terminal alone.
        if (::tcgetattr(fd, &m_saved) != 0)
            return;
        termios raw = m_saved;
        // With ICRNL off, Enter stays '\r'. With IXON off, Ctrl-S and Ctrl-Q reach the editor.
        // Clearing ISIG on the next lines makes Ctrl-C arrive as byte 0x03 instead of SIGINT.
        raw.c_iflag &= ~static_cast<tcflag_t>(BRKINT | ICRNL | INPCK | ISTRIP | IXON);
        raw.c_cflag |= CS8;
        raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | IEXTEN | ISIG);
        // VMIN 1 and VTIME 0: a read returns as soon as one byte is there, with no timer.
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        // TCSANOW, not TCSAFLUSH: keys typed before the read began (type-ahead
        // while an answer streamed, or while this prompt was being drawn)
        // must not be thrown away.
        m_active = ::tcsetattr(fd, TCSANOW, &raw) == 0;
    }
    ~RawMode()
    {
        // TCSADRAIN lets queued output (the final redraw and line feed) reach the terminal before
        // the settings change back.
        if (m_active)
            ::tcsetattr(m_fd, TCSADRAIN, &m_saved);
    }

private:
    int m_fd;
    termios m_saved {};
    bool m_active = false;
};

// A read of a line or key holding the input; the escape watch lets go of it
// when asked through the eventfd and waits until no read claims it.
class LineEditor::InputClaim {
public:
    // The count rises before the yield signal, so a watch that wakes from its poll and loops back
    // finds m_claims > 0 in its wait and does not take the mutex again. The claim then blocks on
    // the mutex until the watch has let go.
    explicit InputClaim(LineEditor& editor)
        : m_editor(editor)
    {
        ++m_editor.m_claims;
        m_editor.m_yield.signal();
        m_lock = std::unique_lock(m_editor.m_inputMutex);
    }
    ~InputClaim()
    {
        // Unlocking before the count drops means that, when it reaches zero, the woken watch can
        // take the mutex at once. Only the last claim notifies.
        m_lock.unlock();
        if (--m_editor.m_claims == 0)
            m_editor.m_claimsDone.notify_all();
    }
    InputClaim(const InputClaim&) = delete;
    InputClaim& operator=(const InputClaim&) = delete;

private:
    LineEditor& m_editor;
    std::unique_lock<std::mutex> m_lock;
};

LineEditor::LineEditor(int input, int output, std::optional<std::filesystem::path> historyFile, std::size_t historyLimit)
    : m_input(input)
    , m_output(output)
    , m_isTerminal(::isatty(input) == 1 && ::isatty(output) == 1)
    , m_historyFile(std::move(historyFile))
    , m_historyLimit(historyLimit)
{
    // Between reads the terminal shows nothing typed and keeps every key
    // apart: Enter stays a carriage return (a Ctrl-J is a line feed), Escape
    // never shows as "^[" in an answer, and keys typed before a prompt reach
    // it as the keys they were. Ctrl-C stays a signal.
    if (m_isTerminal && ::tcgetattr(m_input, &m_original) == 0) {
        termios quiet = m_original;
        // Only the line-ending translations and echo/canonical mode are turned off; ISIG stays on,
        // unlike RawMode.
        quiet.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR);
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON);
        quiet.c_cc[VMIN] = 1;
        quiet.c_cc[VTIME] = 0;
        // Set only when the settings really changed, so the destructor restores only what this
        // constructor altered.
        m_restoresTerminal = ::tcsetattr(m_input, TCSANOW, &quiet) == 0;
        // Keys typed before this, under the terminal's own settings, had
        // Enter turned into a line feed: they become carriage returns again.
        if (m_restoresTerminal && (m_original.c_iflag & ICRNL))
            takeTypeAhead();
    }
    if (!m_historyFile)
        return;
    // A missing or unreadable file leaves the stream failed, the loop never runs, and the history
    // starts empty.
    std::ifstream file(*m_historyFile);
    for (std::string line; std::getline(file, line);)
        if (!line.empty())
            m_history.push_back(line);
    // Keeps the newest lines: with a limit of 1000 and 1200 lines read, the first 200 are erased.
    if (m_history.size() > m_historyLimit)
        m_history.erase(m_history.begin(), m_history.end() - static_cast<std::ptrdiff_t>(m_historyLimit));
}

LineEditor::~LineEditor()
{
    if (m_restoresTerminal)
        ::tcsetattr(m_input, TCSADRAIN, &m_original);
}

void LineEditor::takeTypeAhead()
{
    char bytes[4096];
    for (;;) {
        pollfd ready { m_input, POLLIN, 0 };
        // A zero timeout means this never waits; it stops as soon as no typed bytes are queued.
        if (::poll(&ready, 1, 0) != 1 || !(ready.revents & POLLIN))
            return;
        ssize_t count = ::read(m_input, bytes, sizeof bytes);
        if (count <= 0)
            return;
        // Under the original ICRNL setting, Enter was already turned into '\n', so each '\n'
        // becomes the '\r' that readLine treats as Enter.
        for (ssize_t i = 0; i < count; ++i)
            m_pending.push_back(bytes[i] == '\n' ? '\r' : bytes[i]);
        // A short read means the queue is empty; a full 4096-byte read loops to take more.
        if (count < static_cast<ssize_t>(sizeof bytes))
            return;
    }
}

void LineEditor::write(std::string_view text)
{
    writeAll(m_output, text);
}

int LineEditor::columns() const
{
    winsize size {};
    // Falls back to 80 when the output reports no size or zero columns.
    if (::ioctl(m_output, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    return 80;
}

LineEditor::Read LineEditor::readByte(unsigned char& byte, std::stop_token token, int milliseconds)
{
    // Type-ahead and keys kept by watchForEscape come first, without polling and without checking
    // the token.
    if (!m_pending.empty()) {
        byte = static_cast<unsigned char>(m_pending.front());
        m_pending.erase(0, 1);
        return Read::byte;
    }
    StopWakeSignal stop(token);
    for (;;) {
        if (token.stop_requested())
            return Read::cancelled;
        // Readiness on the stop descriptor is treated as cancellation, so a stop request ends a
        // wait that would otherwise block for ever.
        pollfd fds[2] = { { m_input, POLLIN, 0 }, { stop.fd(), POLLIN, 0 } };
        int ready = ::poll(fds, 2, milliseconds);
        // A signal (for example SIGWINCH, or SIGINT in quiet mode) interrupts poll; the wait
        // starts again.
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            return Read::endOfInput;
        // Only possible with milliseconds >= 0; readEscapeSequence uses this to tell an Escape
        // typed alone from a sequence.
        if (ready == 0)
            return Read::timedOut;
        if (fds[1].revents)
            return Read::cancelled;
        ssize_t count = ::read(m_input, &byte, 1);
        if (count < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        return count == 1 ? Read::byte : Read::endOfInput;
    }
}

LineEditor::Result LineEditor::readPlainLine(std::stop_token token)
{
    // Gathers bytes up to a '\n', which is dropped. At end of input a partial line still comes
    // back as a line, and an empty one as endOfInput.
    std::string line;
    for (;;) {
        unsigned char byte = 0;
        Read read = readByte(byte, token);
        if (read == Read::cancelled)
            return { Status::cancelled, {} };
        if (read == Read::endOfInput)
            return line.empty() ? Result { Status::endOfInput, {} } : Result { Status::line, line };
        if (byte == '\n')
            return { Status::line, line };
        line.push_back(static_cast<char>(byte));
    }
}

// Example with width 80, prompt "> " (2 columns), buffer "ab\ncd" and cursor 4. The continuation
// is 0 spaces plus "… " (2 columns). Line one takes 4 columns, and row becomes max(1, (4 + 79) /
// 80) = 1. Line two holds the cursor: before = 2 + width("c") = 3, so cursorRow is 1 and
// cursorColumn is 3. It is last, so endRow stays 1. No move up is written, only "\r" and ESC[3C.
void LineEditor::refresh(std::string_view prompt, const std::string& buffer, std::size_t cursor)
{
    // The buffer's lines after the first are shown under a continuation mark
    // as wide as the prompt's, so the text lines up.
    const int width = columns();
    const int promptWidth = displayWidth(prompt);
    const std::string continuation = std::string(static_cast<std::size_t>(std::max(promptWidth - 2, 0)), ' ') + "… ";
    const int continuationWidth = displayWidth(continuation);
    std::string out;
    // Goes back up to the prompt's first row as last drawn; "\r" and ESC[J then clear to the end
    // of the screen, so rows left over from a longer earlier draw vanish.
    if (m_cursorRow > 0)
        out += "\x1b[" + std::to_string(m_cursorRow) + "A";
    out += "\r\x1b[J";

    int row = 0; // first row of the line being drawn
    int cursorRow = 0;
    int cursorColumn = 0;
    std::size_t lineStart = 0;
    for (bool first = true;; first = false) {
        std::size_t lineEnd = buffer.find('\n', lineStart);
        bool last = lineEnd == std::string::npos;
        if (last)
            lineEnd = buffer.size();
        std::string_view line(buffer.data() + lineStart, lineEnd - lineStart);
        const int lead = first ? promptWidth : continuationWidth;
        out += first ? std::string(prompt) : continuation;
        out += line;
        const int lineWidth = lead + displayWidth(line);
        if (cursor >= lineStart && cursor <= lineEnd) {
            const int before = lead + displayWidth(line.substr(0, cursor - lineStart));
            cursorRow = row + before / width;
            cursorColumn = before % width;
        }
        // At an exact multiple of the width the terminal waits to wrap; move
        // on so the row arithmetic holds.
        if (last) {
            // With width 80 and lineWidth 80, a "\r\n" is written and row rises by 1. That matches
            // a cursor at the end, where before = 80 gives cursorRow row + 1 and column 0.
            if (lineWidth > 0 && lineWidth % width == 0)
                out += "\r\n";
            row += lineWidth / width;
            break;
        }
        out += "\r\n";
        // An empty line still takes one row, hence the max with 1.
        row += std::max(1, (lineWidth + width - 1) / width);
        lineStart = lineEnd + 1;
    }
    const int endRow = row;
    if (endRow > cursorRow)
        out += "\x1b[" + std::to_string(endRow - cursorRow) + "A";
    out += "\r";
    if (cursorColumn > 0)
        out += "\x1b[" + std::to_string(cursorColumn) + "C";
    // Kept so the next refresh knows how far up the prompt starts.
    m_cursorRow = cursorRow;
    write(out);
}

LineEditor::Result LineEditor::readLine(std::string_view prompt, std::stop_token token)
{
    // Off a terminal there is no editing, no history browsing and no input claim; the prompt is
    // written as is.
    if (!m_isTerminal) {
        write(prompt);
        return readPlainLine(token);
    }
    // The claim is taken before raw mode, so the escape watch has stopped reading before the
    // settings change. Destruction runs in reverse: the terminal is restored before the input is
    // released.
    InputClaim claim(*this);
    RawMode raw(m_input);
    // Bracketed paste: a pasted block arrives between marks, so its line
    // feeds do not send it line by line.
    write("\x1b[?2004h");
    std::string buffer;
    std::size_t cursor = 0;
    // Position in the history while browsing it; history.size() is the line
    // being edited, kept in `draft`.
    std::size_t browsing = m_history.size();
    std::string draft;
    // A new prompt is drawn from the cursor's own row; nothing earlier is moved over.
    m_cursorRow = 0;
    refresh(prompt, buffer, cursor);

    // Moves the cursor to the end and redraws, so the suffix lands below all of a multi-line
    // entry. It turns bracketed paste off and returns the text only for Status::line.
    auto finish = [&](Status status, std::string suffix) -> Result {
        cursor = buffer.size();
        refresh(prompt, buffer, cursor);
        write("\x1b[?2004l" + suffix);
        m_cursorRow = 0;
        return { status, status == Status::line ? buffer : std::string() };
    };
    // Leaving the edited line saves it in draft, so moving down past the newest entry restores it.
    // It is a std::function so readEscapeSequence can call it for Up and Down.
    std::function<void(std::size_t)> showHistory = [&](std::size_t index) {
        if (browsing == m_history.size())
            draft = buffer;
        browsing = index;
        buffer = index == m_history.size() ? draft : m_history[index];
        cursor = buffer.size();
    };

    for (;;) {
        unsigned char byte = 0;
        Read read = readByte(byte, token);
        if (read == Read::cancelled)
            return finish(Status::cancelled, "\r\n");
        // With no timeout a read cannot time out, so anything else is end of input or a failed
        // poll or read.
        if (read != Read::byte)
            return finish(Status::endOfInput, "\r\n");
        switch (byte) {
        case '\r':
            return finish(Status::line, "\r\n");
        case '\n': // Ctrl-J
            buffer.insert(cursor, "\n");
            ++cursor;
            break;
        case 0x03: // Ctrl-C
            return finish(Status::interrupted, "^C\r\n");
        case 0x04: // Ctrl-D
            // On a non-empty buffer it deletes the character under the cursor; at the end,
            // nextBoundary returns the cursor and nothing is erased.
            if (buffer.empty())
                return finish(Status::endOfInput, "\r\n");
            buffer.erase(cursor, nextBoundary(buffer, cursor) - cursor);
            break;
        case 0x7f:
        case 0x08: {
            // Removes the whole code point before the cursor: for "é" (two bytes) both bytes go.
            std::size_t start = previousBoundary(buffer, cursor);
            buffer.erase(start, cursor - start);
            cursor = start;
            break;
        }
        // The cursor is a byte offset into the whole buffer, so Ctrl-A, Ctrl-U and the like act on
        // the entire entry, not the current line of a multi-line one.
        case 0x01:
            cursor = 0;
            break;
        case 0x05:
            cursor = buffer.size();
            break;
        case 0x02:
            cursor = previousBoundary(buffer, cursor);
            break;
        case 0x06:
            cursor = nextBoundary(buffer, cursor);
            break;
        case 0x0b:
            buffer.erase(cursor);
            break;
        case 0x15:
            buffer.erase(0, cursor);
            cursor = 0;
            break;
        case 0x17: { // Ctrl-W: the word before the cursor and the spaces after it
            // Example: "git commit  " with the cursor at the end. The first loop skips the two
            // spaces, the second skips "commit", and "commit  " is erased. Only spaces separate
            // words; typed tabs are already spaces.
            std::size_t start = cursor;
            while (start > 0 && buffer[start - 1] == ' ')
                --start;
            while (start > 0 && buffer[start - 1] != ' ')
                --start;
            buffer.erase(start, cursor - start);
            cursor = start;
            break;
        }
        case 0x0c:
            write("\x1b[H\x1b[2J");
            // The screen was cleared and homed, so refresh must not move up.
            m_cursorRow = 0;
            break;
        case 0x10: // Ctrl-P
            if (browsing > 0)
                showHistory(browsing - 1);
            break;
        case 0x0e: // Ctrl-N
            if (browsing < m_history.size())
                showHistory(browsing + 1);
            break;
        case 0x1b:
            readEscapeSequence(buffer, cursor, browsing, showHistory, token);
            break;
        default:
            if (byte == '\t') {
                buffer.insert(cursor, "    ");
                cursor += 4;
            } else if (byte >= 0x20) {
                buffer.insert(buffer.begin() + static_cast<std::ptrdiff_t>(cursor), static_cast<char>(byte));
                ++cursor;
            }
            break;
        }
        // Draw only at the end of a character, never inside one.
        if (cursor < buffer.size() && isContinuation(static_cast<unsigned char>(buffer[cursor])))
            continue;
        // Example: "é" arrives as C3, then A9. After C3, the last character starts at the lead
        // byte 0xC3, which expects 2 bytes but has 1, so the redraw waits for A9.
        if (cursor == buffer.size() && !buffer.empty()) {
            std::size_t start = previousBoundary(buffer, buffer.size());
            unsigned char lead = static_cast<unsigned char>(buffer[start]);
            std::size_t expected = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
            if (buffer.size() - start < expected)
                continue;
        }
        refresh(prompt, buffer, cursor);
    }
}

void LineEditor::readEscapeSequence(std::string& buffer, std::size_t& cursor, std::size_t& browsing,
    const std::function<void(std::size_t)>& showHistory, std::stop_token token)
{
    // A key's sequence arrives at once; an Escape with nothing after it
    // within this time was typed alone.
    constexpr int sequenceGapMilliseconds = 50;
    unsigned char first = 0;
    // Nothing within 50 ms, or a cancelled or ended read, means the Escape stood alone and is
    // ignored.
    if (readByte(first, token, sequenceGapMilliseconds) != Read::byte)
        return;
    if (first == '\r' || first == '\n') { // Alt-Enter
        buffer.insert(cursor, "\n");
        ++cursor;
        return;
    }
    // For any other byte (Alt plus a key), that byte is consumed and dropped.
    if (first != '[' && first != 'O')
        return;
    // CSI: parameter bytes, then intermediate bytes, then the final byte.
    std::string parameters;
    unsigned char final = 0;
    for (;;) {
        if (readByte(final, token, sequenceGapMilliseconds) != Read::byte)
            return;
        // After '[', bytes 0x20–0x3F (digits, ';', intermediates) are gathered; after 'O', the
        // next byte is the final one. For example, Delete sends ESC [ 3 ~, giving parameters "3"
        // and final '~'.
        if (first == '[' && final >= 0x20 && final <= 0x3F) {
            parameters.push_back(static_cast<char>(final));
            continue;
        }
        break;
    }
    if (final == '~') {
        if (parameters == "200")
            readPaste(buffer, cursor, token);
        else if (parameters == "3")
            buffer.erase(cursor, nextBoundary(buffer, cursor) - cursor);
        else if (parameters == "1" || parameters == "7")
            cursor = 0;
        else if (parameters == "4" || parameters == "8")
            cursor = buffer.size();
        return;
    }
    // Outside '~', parameters are not looked at: ESC [ 1 ; 5 C (a modified Right) moves one
    // character just like ESC [ C.
    if (final == 'A' && browsing > 0)
        showHistory(browsing - 1);
    else if (final == 'B' && browsing < m_history.size())
        showHistory(browsing + 1);
    else if (final == 'C')
        cursor = nextBoundary(buffer, cursor);
    else if (final == 'D')
        cursor = previousBoundary(buffer, cursor);
    else if (final == 'H')
        cursor = 0;
    else if (final == 'F')
        cursor = buffer.size();
}

void LineEditor::readPaste(std::string& buffer, std::size_t& cursor, std::stop_token token)
{
    static constexpr std::string_view end = "\x1b[201~";
    std::string pasted;
    // Reads until the text ends with ESC[201~. On a cancelled or ended read, whatever arrived is
    // still inserted, without the marker check passing.
    while (pasted.size() < end.size() || pasted.compare(pasted.size() - end.size(), end.size(), end) != 0) {
        unsigned char byte = 0;
        if (readByte(byte, token) != Read::byte)
            break;
        pasted.push_back(static_cast<char>(byte));
    }
    if (pasted.size() >= end.size() && pasted.compare(pasted.size() - end.size(), end.size(), end) == 0)
        pasted.resize(pasted.size() - end.size());
    // Line ends as line feeds, tabs as typed ones are, other controls dropped.
    std::string text;
    for (std::size_t i = 0; i < pasted.size(); ++i) {
        char c = pasted[i];
        // "\r\n" and a lone "\r" both become a single '\n': "a\r\nb\rc" turns into "a\nb\nc".
        if (c == '\r') {
            text += '\n';
            if (i + 1 < pasted.size() && pasted[i + 1] == '\n')
                ++i;
        } else if (c == '\t') {
            text += "    ";
        } else if (c == '\n' || static_cast<unsigned char>(c) >= 0x20) {
            text += c == 0x7f ? std::string() : std::string(1, c);
        }
    }
    buffer.insert(cursor, text);
    cursor += text.size();
}

void LineEditor::watchForEscape(std::stop_token token, const std::function<void()>& onEscape)
{
    // Off a terminal, readLine does not claim the input, so there is nothing to share.
    if (!m_isTerminal)
        return;
    constexpr int sequenceGapMilliseconds = 50;
    StopWakeSignal stop(token);
    // Wakes a watch that is waiting for claims to end, so it sees the stop.
    std::stop_callback wake(token, [this] { m_claimsDone.notify_all(); });
    while (!token.stop_requested()) {
        std::unique_lock lock(m_inputMutex);
        // Waits, with the mutex released, until no read claims the input. The mutex is then held
        // across the poll, so an InputClaim blocks until this loop goes round.
        m_claimsDone.wait(lock, token, [this] { return m_claims.load() == 0; });
        if (token.stop_requested())
            break;
        m_yield.clear();
        pollfd fds[3] = { { m_input, POLLIN, 0 }, { stop.fd(), POLLIN, 0 }, { m_yield.fd(), POLLIN, 0 } };
        int ready = ::poll(fds, 3, -1);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0 || fds[1].revents)
            break;
        // A signal on the yield descriptor means a read wants the input: the loop goes back, drops
        // the lock at the end of the iteration, and waits for claims to end. POLLHUP still leads
        // to a read, so end of input is seen.
        if (fds[2].revents || !(fds[0].revents & (POLLIN | POLLHUP)))
            continue;
        char bytes[256];
        ssize_t count = ::read(m_input, bytes, sizeof bytes);
        if (count <= 0) {
            if (count < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            break; // end of input: the next read will say so
        }
        std::string keys(bytes, static_cast<std::size_t>(count));
        // A chunk ending in Escape may be the start of a key's sequence (ESC [ A for Up). Waiting
        // up to 50 ms for more keeps such keys from passing for Escape alone.
        if (keys.back() == '\x1b') {
            pollfd more { m_input, POLLIN, 0 };
            if (::poll(&more, 1, sequenceGapMilliseconds) == 1) {
                ssize_t extra = ::read(m_input, bytes, sizeof bytes);
                if (extra > 0)
                    keys.append(bytes, static_cast<std::size_t>(extra));
            }
        }
        // Only a chunk that is exactly one Escape counts. Anything else, including Escape followed
        // by other keys, goes to m_pending, which readByte serves at the next read.
        if (keys == "\x1b") {
            onEscape();
            continue;
        }
        m_pending += keys;
    }
}

LineEditor::Result LineEditor::readKey(std::stop_token token)
{
    if (!m_isTerminal) {
        // Off a terminal, a whole line is read and only its first byte kept; an empty line gives
        // empty text with Status::line.
        Result line = readPlainLine(token);
        if (line.status == Status::line)
            line.text = line.text.substr(0, 1);
        return line;
    }
    InputClaim claim(*this);
    RawMode raw(m_input);
    unsigned char byte = 0;
    Read read = readByte(byte, token);
    if (read == Read::cancelled)
        return { Status::cancelled, {} };
    // Ctrl-D here always means end of input, with no buffer to delete from.
    if (read != Read::byte || byte == 0x04)
        return { Status::endOfInput, {} };
    if (byte == 0x03)
        return { Status::interrupted, {} };
    // Only the first byte of a key is returned; further bytes of its sequence are left for the
    // next read.
    return { Status::line, std::string(1, static_cast<char>(byte)) };
}

void LineEditor::addHistory(const std::string& line)
{
    // Blank entries and multi-line entries are skipped; the file holds one entry per line.
    if (line.find_first_not_of(" \t") == std::string::npos || line.find('\n') != std::string::npos)
        return;
    // Only a repeat of the newest entry is skipped; older duplicates stay.
    if (!m_history.empty() && m_history.back() == line)
        return;
    m_history.push_back(line);
    // One line is added at a time, so dropping the oldest one keeps the size at the limit.
    if (m_history.size() > m_historyLimit)
        m_history.erase(m_history.begin());
    saveHistory();
}

void LineEditor::saveHistory()
{
    if (!m_historyFile)
        return;
    std::string text;
    // The whole history is rewritten on every addition, one '\n'-ended line per entry.
    for (const std::string& line : m_history)
        text += line + "\n";
    try {
        std::filesystem::create_directories(m_historyFile->parent_path());
        writeFileAtomically(*m_historyFile, text, 0600);
    } catch (const std::exception&) {
        // History is a convenience: a folder that cannot be written loses it.
    }
}

} // namespace zephra
