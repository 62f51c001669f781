/*
 * Wraps a libvterm terminal and screen. Program output enters through feed. vterm's callbacks bump
 * a change counter, track cursor visibility, the alternate screen and the mouse mode, and push
 * scrolled-off lines into a bounded scroll-back kept here as vterm cells. Reads turn vterm cells
 * into Cell values. User input such as keys, text, paste and mouse is turned into bytes by letting
 * vterm emit them into a captured string. Otherwise vterm's output goes to m_onAnswer unless
 * muted. With fast scrolling on, long runs of plain CR LF lines skip drawing: the lines that would
 * scroll off go straight into the scroll-back.
 */
#include "ZephraAppKit/Terminal/TerminalScreen.h"

#include "ZephraModelKit/Support/UTF8.h"

#include <algorithm>
#include <deque>

#include <vterm.h>

namespace zephra {

namespace {

// A chars[0] holding this value is taken as the trailing cell of a wide character. It converts to
// width 0 with no text, and text() skips it.
constexpr std::uint32_t continuation = static_cast<std::uint32_t>(-1);

// Default colours keep Color's default kind; anything else is copied as indexed or RGB, as vterm
// holds it.
TerminalScreen::Color convert(const VTermColor& color, bool foreground)
{
    TerminalScreen::Color result;
    if (foreground ? VTERM_COLOR_IS_DEFAULT_FG(&color) : VTERM_COLOR_IS_DEFAULT_BG(&color))
        return result;
    if (VTERM_COLOR_IS_INDEXED(&color)) {
        result.kind = TerminalScreen::Color::Kind::indexed;
        result.index = color.indexed.idx;
        return result;
    }
    result.kind = TerminalScreen::Color::Kind::rgb;
    result.red = color.rgb.red;
    result.green = color.rgb.green;
    result.blue = color.rgb.blue;
    return result;
}

TerminalScreen::Cell convert(const VTermScreenCell& native)
{
    TerminalScreen::Cell cell;
    if (native.chars[0] == continuation) {
        cell.width = 0;
    } else {
        // chars is zero-terminated unless every slot is used; it holds a base character followed
        // by any combining marks.
        for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && native.chars[i]; ++i)
            cell.text.push_back(static_cast<char32_t>(native.chars[i]));
        cell.width = native.width;
    }
    cell.bold = native.attrs.bold;
    cell.italic = native.attrs.italic;
    cell.underline = native.attrs.underline;
    cell.reverse = native.attrs.reverse;
    cell.strike = native.attrs.strike;
    cell.foreground = convert(native.fg, true);
    cell.background = convert(native.bg, false);
    return cell;
}

} // namespace

struct TerminalScreen::Native {
    VTerm* terminal = nullptr;
    VTermScreen* screen = nullptr;
    VTermScreenCallbacks callbacks {};
    std::deque<std::vector<VTermScreenCell>> scrollback; // oldest first
    std::size_t scrollbackLimit = 0;
    std::vector<VTermScreenCell> row; // a line put together for the scroll-back

    // A trailing cell is trimmed only if it is empty, has the default background and is not
    // reversed, so coloured blanks keep their look. For example, an 80-column row showing "ls"
    // keeps 2 cells.
    void keep(const VTermScreenCell* cells, int columns)
    {
        // A zero limit means no scroll-back at all.
        if (scrollbackLimit == 0)
            return;
        // Blank cells at the end are not kept: most lines are short.
        int used = columns;
        while (used > 0 && cells[used - 1].chars[0] == 0 && VTERM_COLOR_IS_DEFAULT_BG(&cells[used - 1].bg)
            && !cells[used - 1].attrs.reverse)
            --used;
        // Lines are kept as libvterm's cells, copied whole; a full scroll-back
        // reuses its oldest line's memory, so a flood allocates nothing here.
        std::vector<VTermScreenCell> line;
        // At the limit the oldest line is evicted first, so the size never exceeds
        // scrollbackLimit.
        if (scrollback.size() >= scrollbackLimit) {
            line = std::move(scrollback.front());
            scrollback.pop_front();
        }
        line.assign(cells, cells + used);
        scrollback.push_back(std::move(line));
    }

    ~Native()
    {
        if (terminal)
            vterm_free(terminal);
    }
};

// Sizes below 1 are raised to 1, so vterm always gets a grid of at least one cell.
TerminalScreen::TerminalScreen(int columns, int rows, std::size_t scrollbackLimit)
    : m_native(std::make_unique<Native>())
    , m_columns(std::max(columns, 1))
    , m_rows(std::max(rows, 1))
{
    m_native->terminal = vterm_new(m_rows, m_columns);
    vterm_set_utf8(m_native->terminal, 1);
    // While captured() runs, vterm's output is appended to the capture string; otherwise its
    // replies go to m_onAnswer unless muted.
    vterm_output_set_callback(
        m_native->terminal,
        [](const char* bytes, std::size_t length, void* user) {
            auto* self = static_cast<TerminalScreen*>(user);
            if (self->m_capture)
                self->m_capture->append(bytes, length);
            else if (!self->m_muted && self->m_onAnswer)
                self->m_onAnswer(std::string_view(bytes, length));
        },
        this);
    m_native->screen = vterm_obtain_screen(m_native->terminal);
    auto& callbacks = m_native->callbacks;
    // Every damage bumps m_version, which views can compare to notice a change.
    callbacks.damage = [](VTermRect, void* user) {
        ++static_cast<TerminalScreen*>(user)->m_version;
        return 1;
    };
    callbacks.movecursor = [](VTermPos, VTermPos, int visible, void* user) {
        auto* self = static_cast<TerminalScreen*>(user);
        self->m_cursorVisible = visible;
        ++self->m_version;
        return 1;
    };
    callbacks.settermprop = [](VTermProp prop, VTermValue* value, void* user) {
        auto* self = static_cast<TerminalScreen*>(user);
        if (prop == VTERM_PROP_ALTSCREEN)
            self->m_alternate = value->boolean;
        else if (prop == VTERM_PROP_CURSORVISIBLE)
            self->m_cursorVisible = value->boolean;
        else if (prop == VTERM_PROP_MOUSE)
            self->m_mouseMode = static_cast<MouseMode>(std::clamp(value->number, 0, 3));
        return 1;
    };
    m_native->scrollbackLimit = scrollbackLimit;
    callbacks.sb_pushline = [](int columns, const VTermScreenCell* cells, void* user) {
        static_cast<TerminalScreen*>(user)->m_native->keep(cells, columns);
        return 1;
    };
    // vterm asks for a line back when the screen grows taller. The newest kept line is restored,
    // padded to the new width with blank default-coloured cells, then dropped; returning 0 tells
    // vterm none is left.
    callbacks.sb_popline = [](int columns, VTermScreenCell* cells, void* user) {
        auto* self = static_cast<TerminalScreen*>(user);
        auto& kept = self->m_native->scrollback;
        if (kept.empty())
            return 0;
        const auto& line = kept.back();
        for (int i = 0; i < columns; ++i) {
            if (static_cast<std::size_t>(i) < line.size()) {
                cells[i] = line[static_cast<std::size_t>(i)];
                continue;
            }
            VTermScreenCell& cell = cells[i];
            cell = VTermScreenCell {};
            cell.width = 1;
            // Each colour is set as an index, then retyped as a default colour, so the padding
            // reads as default foreground and background.
            vterm_color_indexed(&cell.fg, 7);
            cell.fg.type = VTERM_COLOR_DEFAULT_FG;
            vterm_color_indexed(&cell.bg, 0);
            cell.bg.type = VTERM_COLOR_DEFAULT_BG;
        }
        kept.pop_back();
        return 1;
    };
    vterm_screen_set_callbacks(m_native->screen, &m_native->callbacks, this);
    vterm_screen_set_damage_merge(m_native->screen, VTERM_DAMAGE_SCROLL);
    vterm_screen_enable_altscreen(m_native->screen, 1);
    // The hard reset comes after the callbacks are installed, so the initial state reaches them.
    vterm_screen_reset(m_native->screen, 1);
}

TerminalScreen::~TerminalScreen() = default;

namespace {

// To the end of the first line feed, or of the bytes.
std::size_t lineEnd(std::string_view bytes)
{
    // For "ab\ncd" the result is 3; for "abc" it is 3, the whole length.
    auto found = bytes.find('\n');
    return found == std::string_view::npos ? bytes.size() : found + 1;
}

bool printable(char c)
{
    // Only printable ASCII qualifies; tab, escape and any byte of 0x80 or above end a fast run.
    return c >= 0x20 && c <= 0x7E;
}

} // namespace

// Any output vterm produces while body runs lands in the returned string instead of reaching
// m_onAnswer.
template<typename Body>
std::string TerminalScreen::captured(Body&& body) const
{
    std::string bytes;
    m_capture = &bytes;
    body(m_native->terminal);
    m_capture = nullptr;
    return bytes;
}

void TerminalScreen::write(std::string_view bytes)
{
    // The tracker is fed the same bytes as vterm, in the same order, so its view of the byte
    // stream stays in step with vterm's.
    m_tracker.consume(bytes);
    vterm_input_write(m_native->terminal, bytes.data(), bytes.size());
}

void TerminalScreen::feed(std::string_view bytes)
{
    while (!bytes.empty()) {
        std::size_t used;
        // Without fast scrolling, or on the alternate screen, the whole chunk goes to vterm at
        // once.
        if (!m_fastScrolling || m_alternate) {
            used = bytes.size();
            write(bytes);
        } else if (!m_tracker.atRest() || !m_tracker.plainCharacters()) {
            used = lineEnd(bytes);
            write(bytes.substr(0, used));
        } else {
            used = feedLines(bytes);
        }
        bytes.remove_prefix(used);
    }
    // Damage is flushed once, after the whole chunk.
    vterm_screen_flush_damage(m_native->screen);
}

std::size_t TerminalScreen::feedLines(std::string_view bytes)
{
    // The run: lines of printable ASCII, each ended by CR LF; the first of any
    // length (it may end a line begun earlier), the others fitting a row.
    m_lines.clear();
    std::size_t position = 0;
    while (position < bytes.size()) {
        std::size_t end = position;
        // Later lines are capped at m_columns characters. With 80 columns, an 81-character line
        // stops the scan at 80, where no CR follows, so the run ends before it.
        std::size_t limit = m_lines.empty() ? bytes.size() : std::min(bytes.size(), position + m_columns);
        while (end < limit && printable(bytes[end]))
            ++end;
        // The run ends at the first line not closed by CR LF, or whose CR LF would run past the
        // bytes; position stays at that line's start.
        if (end + 1 >= bytes.size() || bytes[end] != '\r' || bytes[end + 1] != '\n')
            break;
        m_lines.push_back(bytes.substr(position, end - position));
        position = end + 2;
    }
    const std::size_t length = position;
    const auto rows = static_cast<std::size_t>(m_rows);
    // The run must hold at least 2 × rows + 2 lines, for example 50 lines for 24 rows, on a grid
    // of at least 2 × 2.
    if (m_lines.size() < 2 * rows + 2 || m_columns < 2 || m_rows < 2) {
        // Too few to be worth it: the run and the rest of the line after it, as they are.
        std::size_t end = length + lineEnd(bytes.substr(length));
        write(bytes.substr(0, end));
        return end;
    }
    auto lineBytes = [&](std::size_t index) {
        // The view reaches past the line into bytes to take its CR LF.
        return std::string_view(m_lines[index].data(), m_lines[index].size() + 2);
    };
    auto atBottomStart = [&] {
        VTermPos position {};
        vterm_state_get_cursorpos(vterm_obtain_state(m_native->terminal), &position);
        return position.row == m_rows - 1 && position.col == 0;
    };
    // Drawn as usual until a line is written at the start of the bottom row
    // and scrolls up: the bottom row is then freshly blank.
    write(lineBytes(0));
    std::size_t index = 1;
    bool ready = false;
    // The loop leaves at least rows lines unwritten, so scrollThrough always has a screenful plus
    // at least one line to skip.
    while (!ready && index + 1 + rows <= m_lines.size()) {
        bool before = atBottomStart();
        write(lineBytes(index));
        ++index;
        // Ready when the cursor stood at the bottom-left both before and after the line. The line
        // was then drawn on the bottom row and scrolled up by its CR LF, and being non-empty it
        // left a glyph to sample.
        ready = before && atBottomStart() && !m_lines[index - 1].empty();
    }
    // Otherwise the remaining lines of the run go through vterm as usual.
    if (!ready || !scrollThrough(index)) {
        auto from = static_cast<std::size_t>(m_lines[index].data() - bytes.data());
        write(bytes.substr(from, length - from));
    }
    return length;
}

bool TerminalScreen::scrollThrough(std::size_t first)
{
    // The whole screen must scroll: no top/bottom or left/right margins, and
    // no row of double width or height.
    auto margins = captured([](VTerm* terminal) {
        // Two DECRQSS requests ask for the top/bottom margins (DECSTBM) and the left/right margins
        // (DECSLRM); the replies are captured rather than sent to the program.
        static constexpr std::string_view query = "\x1bP$qr\x1b\\\x1bP$qs\x1b\\";
        vterm_input_write(terminal, query.data(), query.size());
    });
    // The replies must name the full screen, for example rows 1 to 24 and columns 1 to 80.
    if (margins != "\x1bP1$r1;" + std::to_string(m_rows) + "r\x1b\\\x1bP1$r1;" + std::to_string(m_columns) + "s\x1b\\")
        return false;
    auto* state = vterm_obtain_state(m_native->terminal);
    for (int row = 0; row < m_rows; ++row) {
        const auto* info = vterm_state_get_lineinfo(state, row);
        if (!info || info->doublewidth || info->doubleheight)
            return false;
    }
    // What the pen writes, taken from the line just drawn: a character cell
    // and the blank cell a scroll leaves.
    VTermScreenCell glyph {};
    VTermScreenCell blank {};
    // The line just drawn now sits one row above the bottom, and the bottom row is the blank its
    // scroll left.
    if (!vterm_screen_get_cell(m_native->screen, VTermPos { m_rows - 2, 0 }, &glyph)
        || !vterm_screen_get_cell(m_native->screen, VTermPos { m_rows - 1, 0 }, &blank))
        return false;
    // The sampled glyph must be that line's first character, alone and single-width, and the blank
    // must be empty; their attributes then stand for the current pen.
    if (glyph.chars[0] != static_cast<unsigned char>(m_lines[first - 1].front()) || glyph.chars[1] != 0
        || glyph.width != 1 || blank.chars[0] != 0)
        return false;

    // Usually each line is written on the bottom row and the screen scrolls
    // up by one. Here the screen scrolls up at once (its lines go to the
    // scroll-back as usual), the lines that would scroll off again are put
    // into the scroll-back directly, and the last ones are written in place.
    const std::size_t shown = static_cast<std::size_t>(m_rows) - 1;
    // For example, with 24 rows, first 26 and 60 lines: shown is 23 and skipped is 11. The scroll
    // pushes 23 rows to the scroll-back, 11 lines go there directly, and the last 23 are written
    // on rows 1 to 23.
    const std::size_t skipped = m_lines.size() - first - shown;
    write("\x1b[" + std::to_string(shown) + "S");
    auto& row = m_native->row;
    // One row buffer is reused; after each line only the columns it wrote are reset to blank.
    row.assign(static_cast<std::size_t>(m_columns), blank);
    for (std::size_t index = first; index < first + skipped; ++index) {
        auto line = m_lines[index];
        for (std::size_t column = 0; column < line.size(); ++column) {
            row[column] = glyph;
            row[column].chars[0] = static_cast<unsigned char>(line[column]);
        }
        m_native->keep(row.data(), m_columns);
        std::fill_n(row.begin(), line.size(), blank);
    }
    // keep changed the scroll-back without any vterm damage, so the version is bumped here.
    ++m_version;
    std::string tail;
    int target = 1;
    for (std::size_t index = first + skipped; index < m_lines.size(); ++index, ++target) {
        tail += "\x1b[" + std::to_string(target) + ";1H";
        tail += m_lines[index];
    }
    // The cursor ends at the start of the blank bottom row, where the last CR LF would have left
    // it.
    tail += "\x1b[" + std::to_string(m_rows) + ";1H";
    write(tail);
    return true;
}

void TerminalScreen::resize(int columns, int rows)
{
    columns = std::max(columns, 1);
    rows = std::max(rows, 1);
    if (columns == m_columns && rows == m_rows)
        return;
    m_columns = columns;
    m_rows = rows;
    vterm_set_size(m_native->terminal, rows, columns);
    // The damage is flushed and the version bumped, even if vterm reports none.
    vterm_screen_flush_damage(m_native->screen);
    ++m_version;
}

TerminalScreen::Cell TerminalScreen::cell(int row, int column) const
{
    VTermScreenCell native {};
    // A position vterm rejects gives a default Cell.
    if (!vterm_screen_get_cell(m_native->screen, VTermPos { row, column }, &native))
        return {};
    return convert(native);
}

TerminalScreen::Cursor TerminalScreen::cursor() const
{
    VTermPos position {};
    vterm_state_get_cursorpos(vterm_obtain_state(m_native->terminal), &position);
    return { position.row, position.col, m_cursorVisible };
}

// Continuation cells are skipped, empty cells become spaces, and trailing spaces and empty cells
// are cut. For cells "a", empty, "b", empty, the result is "a b".
std::string TerminalScreen::text(const std::vector<Cell>& cells)
{
    std::string line;
    std::size_t kept = 0; // length without trailing blanks
    for (const auto& cell : cells) {
        if (cell.width == 0)
            continue;
        if (cell.text.empty()) {
            line += ' ';
            continue;
        }
        for (char32_t scalar : cell.text)
            utf8::append(line, scalar);
        if (cell.text != U" ")
            kept = line.size();
    }
    line.resize(kept);
    return line;
}

std::string TerminalScreen::rowText(int row) const
{
    std::vector<Cell> cells;
    cells.reserve(static_cast<std::size_t>(m_columns));
    for (int column = 0; column < m_columns; ++column)
        cells.push_back(cell(row, column));
    return text(cells);
}

std::string TerminalScreen::scrollbackText(std::size_t line) const
{
    return text(scrollbackLine(line));
}

std::size_t TerminalScreen::scrollbackSize() const
{
    return m_native->scrollback.size();
}

std::vector<TerminalScreen::Cell> TerminalScreen::scrollbackLine(std::size_t line) const
{
    std::vector<Cell> cells;
    // A line past the end gives no cells.
    if (line >= m_native->scrollback.size())
        return cells;
    const auto& kept = m_native->scrollback[line];
    cells.reserve(kept.size());
    for (const auto& cell : kept)
        cells.push_back(convert(cell));
    return cells;
}

namespace {

VTermModifier nativeModifiers(TerminalScreen::Modifiers modifiers)
{
    int result = VTERM_MOD_NONE;
    if (modifiers.shift)
        result |= VTERM_MOD_SHIFT;
    if (modifiers.alt)
        result |= VTERM_MOD_ALT;
    if (modifiers.control)
        result |= VTERM_MOD_CTRL;
    return static_cast<VTermModifier>(result);
}

VTermKey nativeKey(TerminalScreen::Key key, int functionNumber)
{
    using Key = TerminalScreen::Key;
    switch (key) {
    case Key::enter: return VTERM_KEY_ENTER;
    case Key::tab: return VTERM_KEY_TAB;
    case Key::backspace: return VTERM_KEY_BACKSPACE;
    case Key::escape: return VTERM_KEY_ESCAPE;
    case Key::up: return VTERM_KEY_UP;
    case Key::down: return VTERM_KEY_DOWN;
    case Key::left: return VTERM_KEY_LEFT;
    case Key::right: return VTERM_KEY_RIGHT;
    case Key::insert: return VTERM_KEY_INS;
    case Key::deleteKey: return VTERM_KEY_DEL;
    case Key::home: return VTERM_KEY_HOME;
    case Key::end: return VTERM_KEY_END;
    case Key::pageUp: return VTERM_KEY_PAGEUP;
    case Key::pageDown: return VTERM_KEY_PAGEDOWN;
    // Function numbers are clamped to F1 through F12.
    case Key::function: return static_cast<VTermKey>(VTERM_KEY_FUNCTION(std::clamp(functionNumber, 1, 12)));
    }
    return VTERM_KEY_NONE;
}

} // namespace

std::string TerminalScreen::keyBytes(Key key, Modifiers modifiers, int functionNumber) const
{
    return captured([&](VTerm* terminal) {
        vterm_keyboard_key(terminal, nativeKey(key, functionNumber), nativeModifiers(modifiers));
    });
}

std::string TerminalScreen::textBytes(char32_t character, Modifiers modifiers) const
{
    return captured([&](VTerm* terminal) {
        vterm_keyboard_unichar(terminal, static_cast<std::uint32_t>(character), nativeModifiers(modifiers));
    });
}

std::string TerminalScreen::pasteBytes(std::string_view text) const
{
    // Any end-of-paste marker inside the text is dropped, so the text cannot close the paste
    // early. CR LF and lone LF each become one CR, so "a\r\nb\n" becomes "a\rb\r".
    static constexpr std::string_view pasteEnd = "\x1b[201~";
    std::string body;
    body.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text.compare(i, pasteEnd.size(), pasteEnd) == 0) {
            i += pasteEnd.size() - 1;
            continue;
        }
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            continue; // the line feed that follows becomes the one carriage return
        body += text[i] == '\n' ? '\r' : text[i];
    }
    // The markers come from vterm itself and stay empty unless the program has turned on bracketed
    // paste.
    auto start = captured([](VTerm* terminal) { vterm_keyboard_start_paste(terminal); });
    auto end = captured([](VTerm* terminal) { vterm_keyboard_end_paste(terminal); });
    return start + body + end;
}

std::string TerminalScreen::mouseButtonBytes(int row, int column, int button, bool pressed, Modifiers modifiers) const
{
    // No bytes are produced while the program has not asked for mouse reports.
    if (m_mouseMode == MouseMode::none)
        return {};
    return captured([&](VTerm* terminal) {
        // The position is clamped into the grid and moved to first, so the button report carries
        // it.
        vterm_mouse_move(terminal, std::clamp(row, 0, m_rows - 1), std::clamp(column, 0, m_columns - 1),
            nativeModifiers(modifiers));
        vterm_mouse_button(terminal, button, pressed, nativeModifiers(modifiers));
    });
}

std::string TerminalScreen::mouseMoveBytes(int row, int column, Modifiers modifiers) const
{
    if (m_mouseMode == MouseMode::none)
        return {};
    return captured([&](VTerm* terminal) {
        vterm_mouse_move(terminal, std::clamp(row, 0, m_rows - 1), std::clamp(column, 0, m_columns - 1),
            nativeModifiers(modifiers));
    });
}

} // namespace zephra
