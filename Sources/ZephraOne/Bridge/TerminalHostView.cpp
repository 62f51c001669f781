/*
 * Paints a terminal session's screen and scroll-back as a grid of fixed-size cells and turns Qt
 * key, input-method, mouse and wheel events into bytes for that session. Every position is a Place
 * in one line numbering, scroll-back lines first and then the live screen rows. The scroll offset,
 * selection, hit testing and link lookup all use it, and firstVisibleLine maps the offset into it.
 * The item's pixel size sets the grid through updateGrid, which resizes the session, and the
 * session's screenChanged signal schedules a repaint. All typing, pasting and mouse reporting goes
 * through send, which also returns the view to the live screen.
 */
#include "ZephraOne/Bridge/TerminalHostView.h"

#include "ZephraAppKit/Terminal/TerminalSession.h"
#include "ZephraModelKit/Support/URL.h"
#include "ZephraModelKit/Support/UTF8.h"

#include <QClipboard>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace zephra {

namespace {

// Turns 0xRRGGBB values into colours; QRgb with a zero alpha byte still gives an opaque QColor
// here.
std::array<QColor, 16> palette(const std::array<unsigned, 16>& values)
{
    std::array<QColor, 16> colors;
    for (std::size_t i = 0; i < values.size(); ++i)
        colors[i] = QColor(QRgb(values[i]));
    return colors;
}

// Indexed colours above 15: the 6×6×6 cube, then 24 greys.
QColor extendedColor(int index)
{
    // Indices 16–231 pick a cube cell with base-6 digits: 196 gives value 180, so 180/36 = 5,
    // (180/6) % 6 = 0 and 180 % 6 = 0, which is (255, 0, 0). Indices 232 and above step greys by
    // 10, from 8 at 232 to 238 at 255.
    if (index < 232) {
        static constexpr int levels[] = { 0, 95, 135, 175, 215, 255 };
        int value = index - 16;
        return QColor(levels[value / 36], levels[(value / 6) % 6], levels[value % 6]);
    }
    int grey = 8 + 10 * (index - 232);
    return QColor(grey, grey, grey);
}

TerminalScreen::Modifiers modifiersOf(Qt::KeyboardModifiers modifiers)
{
    // The order is shift, alt, control, matching the Modifiers aggregate. The Meta key is dropped.
    return { modifiers.testFlag(Qt::ShiftModifier), modifiers.testFlag(Qt::AltModifier),
        modifiers.testFlag(Qt::ControlModifier) };
}

std::optional<TerminalScreen::Key> specialKey(int key)
{
    using Key = TerminalScreen::Key;
    switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return Key::enter;
    case Qt::Key_Tab:
    // Backtab is Shift-Tab; keyPressEvent sets shift itself, because Qt reports Backtab as its own
    // key.
    case Qt::Key_Backtab:
        return Key::tab;
    case Qt::Key_Backspace:
        return Key::backspace;
    case Qt::Key_Escape:
        return Key::escape;
    case Qt::Key_Up:
        return Key::up;
    case Qt::Key_Down:
        return Key::down;
    case Qt::Key_Left:
        return Key::left;
    case Qt::Key_Right:
        return Key::right;
    case Qt::Key_Insert:
        return Key::insert;
    case Qt::Key_Delete:
        return Key::deleteKey;
    case Qt::Key_Home:
        return Key::home;
    case Qt::Key_End:
        return Key::end;
    case Qt::Key_PageUp:
        return Key::pageUp;
    case Qt::Key_PageDown:
        return Key::pageDown;
    default:
        break;
    }
    // F1–F12 share one Key; keyPressEvent passes the number separately.
    if (key >= Qt::Key_F1 && key <= Qt::Key_F12)
        return Key::function;
    return std::nullopt;
}

bool isLinkCharacter(char32_t c)
{
    // Rejects spaces, control characters, DEL and the quote and bracket characters that usually
    // surround a link in terminal text.
    return c > U' ' && c != U'"' && c != U'<' && c != U'>' && c != U'`' && c != 0x7f;
}

} // namespace

TerminalHostView::TerminalHostView(QQuickItem* parent)
    : QQuickPaintedItem(parent)
{
    // The terminal takes focus itself rather than handing it on to a child.
    setFlag(ItemIsFocusScope, false);
    // Needed for composed text (for example CJK input) to reach inputMethodEvent.
    setFlag(ItemAcceptsInputMethod, true);
    setAcceptedMouseButtons(Qt::LeftButton | Qt::MiddleButton | Qt::RightButton);
    setActiveFocusOnTab(true);
    m_font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    m_font.setStyleHint(QFont::Monospace);
    m_font.setPixelSize(static_cast<int>(fontPixelSize));
    QFontMetricsF metrics(m_font);
    // The cell size comes from the monospaced font: the width of 'M' and the rounded-up line
    // height, each at least 1, so the grid divisions in updateGrid and placeAt never divide by
    // zero.
    m_cellWidth = std::max(1.0, metrics.horizontalAdvance(QLatin1Char('M')));
    m_cellHeight = std::max(1.0, std::ceil(metrics.height()));
    m_ascent = metrics.ascent();
}

TerminalHostView::~TerminalHostView()
{
    // Without this the lambda could keep calling update on a destroyed view if the session
    // outlives it.
    disconnect(m_screenConnection);
}

const TerminalHostView::Theme& TerminalHostView::theme(bool dark)
{
    // Function statics, built on first use and shared by every view; the Theme structs hold
    // pointers to these arrays, which live for the whole process.
    static const std::array<QColor, 16> darkPalette = palette({ 0x484F58, 0xFF7B72, 0x3FB950, 0xD29922, 0x58A6FF,
        0xBC8CFF, 0x39C5CF, 0xB1BAC4, 0x6E7681, 0xFFA198, 0x56D364, 0xE3B341, 0x79C0FF, 0xD2A8FF, 0x56D4DD, 0xFFFFFF });
    static const std::array<QColor, 16> lightPalette = palette({ 0x24292F, 0xCF222E, 0x116329, 0x7D4E00, 0x0550AE,
        0x8250DF, 0x1B7C83, 0x6E7781, 0x57606A, 0xA40E26, 0x1A7F37, 0x633C01, 0x218BFF, 0xA475F9, 0x3192AA, 0x8C959F });
    static const Theme darkTheme { QColor(0x0A0A0A), QColor(0xEBE9DC), QColor(0xF7CF49), QColor(0x474933), &darkPalette };
    static const Theme lightTheme { QColor(0xEBE9DC), QColor(0x1C1C1C), QColor(0x1C1C1C), QColor(0xE0DDCE), &lightPalette };
    return dark ? darkTheme : lightTheme;
}

QColor TerminalHostView::color(const TerminalScreen::Color& color, bool foreground, const Theme& theme)
{
    switch (color.kind) {
    case TerminalScreen::Color::Kind::defaultColor:
        return foreground ? theme.foreground : theme.background;
    case TerminalScreen::Color::Kind::indexed:
        // Indices 0–15 come from the theme, so they follow light and dark mode; higher indices
        // come from the fixed cube and grey ramp.
        return color.index < 16 ? (*theme.palette)[color.index] : extendedColor(color.index);
    case TerminalScreen::Color::Kind::rgb:
        return QColor(color.red, color.green, color.blue);
    }
    // Reached only if `kind` holds a value outside the three cases above.
    return theme.foreground;
}

// MARK: - Properties

QObject* TerminalHostView::sessionObject() const
{
    return m_session.data();
}

void TerminalHostView::setSessionObject(QObject* object)
{
    // Any object that is not a TerminalSession, null included, detaches the view.
    auto* session = qobject_cast<TerminalSession*>(object);
    if (session == m_session)
        return;
    disconnect(m_screenConnection);
    m_session = session;
    // The offset and selection refer to the old session's lines, so both are reset.
    m_scrollOffset = 0;
    m_selection.reset();
    if (m_session)
        m_screenConnection = connect(m_session, &TerminalSession::screenChanged, this, [this] { update(); });
    // Pushes this view's grid size to the new session, which may have been sized by another view.
    updateGrid();
    update();
    emit sessionChanged();
    emit selectionChanged();
}

void TerminalHostView::setDark(bool dark)
{
    if (dark == m_dark)
        return;
    m_dark = dark;
    update();
    emit darkChanged();
}

void TerminalHostView::setInteractive(bool interactive)
{
    if (interactive == m_interactive)
        return;
    m_interactive = interactive;
    emit interactiveChanged();
}

const TerminalScreen* TerminalHostView::screen() const
{
    return m_session ? &m_session->screen() : nullptr;
}

// MARK: - Size

void TerminalHostView::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry)
{
    QQuickPaintedItem::geometryChange(newGeometry, oldGeometry);
    if (newGeometry.size() != oldGeometry.size())
        updateGrid();
}

void TerminalHostView::updateGrid()
{
    // For example, 700 px at 7 px per cell gives 100 columns, and a fractional cell is dropped.
    // The value is never below 1.
    int columns = std::max(1, static_cast<int>(width() / m_cellWidth));
    int rows = std::max(1, static_cast<int>(height() / m_cellHeight));
    // A zero-size item, for example before layout, neither resizes the session nor changes the
    // grid.
    if (width() <= 0 || height() <= 0)
        return;
    // Compared against the view's own last grid, so gridChanged fires only when columns or rows
    // change.
    bool changed = columns != m_columns || rows != m_rows;
    m_columns = columns;
    m_rows = rows;
    // Every size the view reports reaches the tab, so the shell sees it.
    if (m_session && (m_session->screen().columns() != columns || m_session->screen().rows() != rows))
        m_session->resize(columns, rows);
    if (changed)
        emit gridChanged();
}

// MARK: - Lines

long long TerminalHostView::firstVisibleLine() const
{
    const auto* terminal = screen();
    if (!terminal)
        return 0;
    auto kept = static_cast<long long>(terminal->scrollbackSize());
    return kept - std::min(m_scrollOffset, kept);
}

std::vector<TerminalScreen::Cell> TerminalHostView::lineCells(long long line) const
{
    const auto* terminal = screen();
    if (!terminal || line < 0)
        return {};
    auto kept = static_cast<long long>(terminal->scrollbackSize());
    if (line < kept)
        return terminal->scrollbackLine(static_cast<std::size_t>(line));
    int row = static_cast<int>(line - kept);
    // Past the last row, an empty vector is returned, which callers treat as a blank line.
    if (row >= terminal->rows())
        return {};
    std::vector<TerminalScreen::Cell> cells;
    cells.reserve(static_cast<std::size_t>(terminal->columns()));
    for (int column = 0; column < terminal->columns(); ++column)
        cells.push_back(terminal->cell(row, column));
    return cells;
}

TerminalHostView::Place TerminalHostView::placeAt(QPointF point) const
{
    // Points outside the item are clamped onto the grid, so a drag past an edge still lands on a
    // cell.
    int row = std::clamp(static_cast<int>(std::floor(point.y() / m_cellHeight)), 0, std::max(0, m_rows - 1));
    // The column may equal m_columns, one past the last cell, so a half-open selection can take in
    // the whole row.
    int column = std::clamp(static_cast<int>(std::floor(point.x() / m_cellWidth)), 0, std::max(0, m_columns));
    return { firstVisibleLine() + row, column };
}

bool TerminalHostView::selected(long long line, int column) const
{
    if (!m_selection)
        return false;
    // minmax orders anchor and extent, so a backward drag works. Place compares by line and then
    // by column, so the range runs from `from` up to but not including `to`.
    auto [from, to] = std::minmax(m_selection->anchor, m_selection->extent);
    Place here { line, column };
    return from <= here && here < to;
}

// MARK: - Drawing

void TerminalHostView::drawLine(QPainter& painter, const std::vector<TerminalScreen::Cell>& cells, long long line,
    double y, const Theme& theme) const
{
    // Backgrounds first, so a wide glyph is never covered by its neighbour's fill.
    for (std::size_t i = 0; i < cells.size(); ++i) {
        const auto& cell = cells[i];
        // Reverse video swaps the roles: the foreground colour, resolved as a foreground, becomes
        // the fill.
        QColor back = cell.reverse ? color(cell.foreground, true, theme) : color(cell.background, false, theme);
        if (selected(line, static_cast<int>(i)))
            back = theme.selection;
        // Cells in the default background colour are skipped, since paint has already filled the
        // whole item.
        if (back != theme.background)
            painter.fillRect(QRectF(static_cast<double>(i) * m_cellWidth, y, m_cellWidth, m_cellHeight), back);
    }
    std::size_t i = 0;
    while (i < cells.size()) {
        const auto& cell = cells[i];
        // Width-0 cells are the trailing halves of wide characters, drawn with their first half.
        // Blank cells need no glyph.
        if (cell.width == 0 || cell.text.empty() || cell.text == U" ") {
            ++i;
            continue;
        }
        // A run of plain ASCII cells of one look is drawn as one text; the
        // monospaced font keeps it on the grid. Anything else goes cell by cell.
        bool ascii = cell.text.size() == 1 && cell.text[0] < 0x80;
        std::size_t end = i + 1;
        std::string run;
        if (ascii) {
            run += static_cast<char>(cell.text[0]);
            while (end < cells.size()) {
                const auto& next = cells[end];
                // Spaces are single ASCII cells, so a run carries on across them; a change of
                // attribute or colour, or an empty or non-ASCII cell, ends it.
                bool same = next.text.size() == 1 && next.text[0] < 0x80 && next.bold == cell.bold
                    && next.italic == cell.italic && next.underline == cell.underline && next.strike == cell.strike
                    && next.reverse == cell.reverse && next.foreground == cell.foreground
                    && next.background == cell.background;
                if (!same)
                    break;
                run += static_cast<char>(next.text[0]);
                ++end;
            }
        } else {
            for (char32_t scalar : cell.text)
                utf8::append(run, scalar);
        }
        QFont font = m_font;
        font.setBold(cell.bold);
        font.setItalic(cell.italic);
        // underline is a count or style level; any value above 0 underlines.
        font.setUnderline(cell.underline > 0);
        font.setStrikeOut(cell.strike);
        painter.setFont(font);
        painter.setPen(cell.reverse ? color(cell.background, false, theme) : color(cell.foreground, true, theme));
        // The baseline is the cell's top plus the font ascent; the run starts at its first cell's
        // column.
        painter.drawText(QPointF(static_cast<double>(i) * m_cellWidth, y + m_ascent), QString::fromUtf8(run.data(),
            static_cast<qsizetype>(run.size())));
        i = end;
    }
}

void TerminalHostView::paint(QPainter* painter)
{
    const Theme& colors = theme(m_dark);
    painter->fillRect(QRectF(0, 0, width(), height()), colors.background);
    const auto* terminal = screen();
    if (!terminal)
        return;
    long long first = firstVisibleLine();
    // The session may not have taken the view's size yet, so only rows that exist on both sides
    // are drawn.
    int shown = std::min(m_rows, terminal->rows());
    for (int row = 0; row < shown; ++row)
        drawLine(*painter, lineCells(first + row), first + row, row * m_cellHeight, colors);

    auto cursor = terminal->cursor();
    // The cursor's row is converted into whole-text lines, so when the view is scrolled back the
    // cursor may fall outside the view and is then not drawn.
    long long cursorLine = static_cast<long long>(terminal->scrollbackSize()) + cursor.row;
    long long onScreen = cursorLine - first;
    if (!cursor.visible || onScreen < 0 || onScreen >= shown)
        return;
    QRectF box(cursor.column * m_cellWidth, static_cast<double>(onScreen) * m_cellHeight, m_cellWidth, m_cellHeight);
    // Without focus the cursor is a hollow box, inset by half a pixel so the 1 px pen lands on
    // whole pixels.
    if (!hasActiveFocus()) {
        painter->setPen(QPen(colors.cursor, 1));
        painter->setBrush(Qt::NoBrush);
        painter->drawRect(box.adjusted(0.5, 0.5, -0.5, -0.5));
        return;
    }
    // With focus the block is filled and the glyph under it is drawn again in the background
    // colour, so it stays readable.
    painter->fillRect(box, colors.cursor);
    auto cell = terminal->cell(cursor.row, cursor.column);
    if (cell.text.empty())
        return;
    std::string text;
    for (char32_t scalar : cell.text)
        utf8::append(text, scalar);
    painter->setFont(m_font);
    painter->setPen(colors.background);
    painter->drawText(QPointF(box.x(), box.y() + m_ascent), QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
}

// MARK: - Selection and clipboard

void TerminalHostView::select(int startRow, int startColumn, int endRow, int endColumn)
{
    // Rows are given relative to the visible top and are stored as whole-text lines, so the
    // selection stays on its text while the view scrolls.
    long long first = firstVisibleLine();
    m_selection = Selection { { first + startRow, startColumn }, { first + endRow, endColumn } };
    update();
    emit selectionChanged();
}

QString TerminalHostView::selectedText() const
{
    if (!m_selection)
        return {};
    auto [from, to] = std::minmax(m_selection->anchor, m_selection->extent);
    std::string text;
    for (long long line = from.line; line <= to.line; ++line) {
        auto cells = lineCells(line);
        // Only the first line starts at the anchor column and only the last ends at the extent
        // column; the lines between are taken whole.
        std::size_t begin = line == from.line ? static_cast<std::size_t>(from.column) : 0;
        std::size_t end = line == to.line ? std::min(cells.size(), static_cast<std::size_t>(to.column)) : cells.size();
        std::string piece;
        for (std::size_t i = begin; i < end; ++i) {
            if (cells[i].width == 0)
                continue;
            // An empty cell becomes a space, so gaps between words survive; width-0 halves add
            // nothing.
            if (cells[i].text.empty())
                piece += ' ';
            for (char32_t scalar : cells[i].text)
                utf8::append(piece, scalar);
        }
        // Trailing blanks are trimmed except on a last line that ends before the row does, so a
        // selection that stops mid-line keeps its spaces.
        if (line != to.line || end == cells.size()) {
            while (!piece.empty() && piece.back() == ' ')
                piece.pop_back();
        }
        text += piece;
        if (line != to.line)
            text += '\n';
    }
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

void TerminalHostView::copySelection() const
{
    if (!m_selection)
        return;
    // The text is whole UTF-8 by construction; anything else would be replaced.
    if (auto* clipboard = QGuiApplication::clipboard()) {
        // Clearing first drops any other formats the clipboard held, so the text is the only
        // content.
        clipboard->clear();
        clipboard->setText(selectedText());
    }
}

void TerminalHostView::paste(const QString& text)
{
    if (!m_session || text.isEmpty())
        return;
    QByteArray bytes = text.toUtf8();
    // The screen turns the text into its paste bytes; the text itself is not typed key by key.
    send(m_session->screen().pasteBytes(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size()))));
}

QString TerminalHostView::visibleText() const
{
    QStringList lines;
    const auto* terminal = screen();
    if (!terminal)
        return {};
    // Reads the live rows only, whatever the scroll offset shows.
    for (int row = 0; row < terminal->rows(); ++row) {
        auto text = terminal->rowText(row);
        lines << QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    }
    return lines.join('\n');
}

// MARK: - Input

void TerminalHostView::send(const std::string& bytes)
{
    if (bytes.empty() || !m_session)
        return;
    // Any input returns the view to the live screen, so the user sees what they typed.
    if (m_scrollOffset != 0) {
        m_scrollOffset = 0;
        update();
    }
    m_session->userInput(bytes);
}

void TerminalHostView::keyPressEvent(QKeyEvent* event)
{
    // Ignored events propagate to the parent items, so a read-only view leaves keys to the
    // surrounding UI.
    if (!m_interactive || !m_session) {
        event->ignore();
        return;
    }
    auto modifiers = event->modifiers();
    bool controlShift = modifiers.testFlag(Qt::ControlModifier) && modifiers.testFlag(Qt::ShiftModifier);
    // The view's own shortcuts are checked before anything is encoded, so they never reach the
    // program.
    if (controlShift && event->key() == Qt::Key_C) {
        copySelection();
        return;
    }
    if (controlShift && event->key() == Qt::Key_V) {
        if (auto* clipboard = QGuiApplication::clipboard())
            paste(clipboard->text());
        return;
    }
    if (modifiers.testFlag(Qt::ShiftModifier) && (event->key() == Qt::Key_PageUp || event->key() == Qt::Key_PageDown)) {
        // One page is the visible rows less one, so one line stays in view across the jump; an
        // offset above the scroll-back is clamped by scrollBy.
        scrollBy(event->key() == Qt::Key_PageUp ? m_rows - 1 : -(m_rows - 1));
        return;
    }
    const auto& terminal = m_session->screen();
    auto mods = modifiersOf(modifiers);
    if (auto key = specialKey(event->key())) {
        if (event->key() == Qt::Key_Backtab)
            mods.shift = true;
        // The last argument is the function-key number for F1–F12 (F5 gives 5); for other keys it
        // is simply the key-code difference.
        send(terminal.keyBytes(*key, mods, event->key() - Qt::Key_F1 + 1));
        return;
    }
    // Control with a letter is the letter's control code whatever the layout gives as text.
    if (mods.control && event->key() >= Qt::Key_A && event->key() <= Qt::Key_Z) {
        // Ctrl-C sends 'c' with control set, so layouts whose text for Ctrl-letter differs still
        // produce the same control code.
        send(terminal.textBytes(static_cast<char32_t>(U'a' + (event->key() - Qt::Key_A)), { false, mods.alt, true }));
        return;
    }
    QString text = event->text();
    if (text.isEmpty()) {
        event->ignore();
        return;
    }
    std::string bytes;
    for (char32_t scalar : text.toUcs4()) {
        // Control characters the layout produced go out raw, with ESC in front when Alt is held;
        // printable characters are encoded by the screen with Alt applied.
        if (scalar < 0x20 || scalar == 0x7f) {
            if (mods.alt)
                bytes += '\x1b';
            bytes += static_cast<char>(scalar);
        } else {
            bytes += terminal.textBytes(scalar, { false, mods.alt, false });
        }
    }
    send(bytes);
}

void TerminalHostView::inputMethodEvent(QInputMethodEvent* event)
{
    // Only committed text is typed; preedit text is not shown. The event is accepted in every
    // case, so the input method keeps talking to this item.
    if (m_interactive && m_session && !event->commitString().isEmpty()) {
        QByteArray bytes = event->commitString().toUtf8();
        send(std::string(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    }
    event->accept();
}

bool TerminalHostView::reportsMouse(const QMouseEvent* event) const
{
    // Holding Shift makes the mouse select text even while the program asks for mouse reports.
    return m_session && m_session->screen().mouseMode() != TerminalScreen::MouseMode::none
        && !event->modifiers().testFlag(Qt::ShiftModifier);
}

void TerminalHostView::mousePressEvent(QMouseEvent* event)
{
    if (!m_interactive || !m_session) {
        event->ignore();
        return;
    }
    // The grab stops a surrounding Flickable from taking the drag that follows; mouseReleaseEvent
    // gives the grab back.
    forceActiveFocus(Qt::MouseFocusReason);
    // A drag here selects or goes to the program; a surrounding Flickable must not take it.
    setKeepMouseGrab(true);
    auto place = placeAt(event->position());
    // Ctrl-click is for links, so it neither selects nor reports.
    if (event->button() == Qt::LeftButton && event->modifiers().testFlag(Qt::ControlModifier)) {
        openLinkAt(place);
        return;
    }
    if (reportsMouse(event)) {
        // Left is 1, middle is 2 and any other accepted button (right) is 3. The button is
        // remembered so the move and release events report the same one.
        int button = event->button() == Qt::LeftButton ? 1 : event->button() == Qt::MiddleButton ? 2 : 3;
        m_pressedButton = button;
        const auto& terminal = m_session->screen();
        // Place lines are whole-text lines; subtracting the visible top gives the screen row the
        // program expects.
        send(terminal.mouseButtonBytes(static_cast<int>(place.line - firstVisibleLine()), place.column, button, true,
            modifiersOf(event->modifiers())));
        return;
    }
    if (event->button() != Qt::LeftButton)
        return;
    m_selecting = true;
    bool had = m_selection.has_value();
    // A press starts an empty selection at the press point. hasSelection only flips, and
    // selectionChanged is only emitted, when there was no selection before.
    m_selection = Selection { place, place };
    update();
    if (!had)
        emit selectionChanged();
}

void TerminalHostView::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_session)
        return;
    auto place = placeAt(event->position());
    // While a reported button is held, motion goes to the program only in drag or move mode, and
    // it never selects.
    if (m_pressedButton) {
        const auto& terminal = m_session->screen();
        if (terminal.mouseMode() == TerminalScreen::MouseMode::drag || terminal.mouseMode() == TerminalScreen::MouseMode::move)
            send(terminal.mouseMoveBytes(static_cast<int>(place.line - firstVisibleLine()), place.column,
                modifiersOf(event->modifiers())));
        return;
    }
    if (!m_selecting || !m_selection)
        return;
    // Dragging past the top or bottom edge scrolls the selection along.
    if (event->position().y() < 0)
        scrollBy(1);
    else if (event->position().y() > height())
        scrollBy(-1);
    m_selection->extent = placeAt(event->position());
    update();
}

void TerminalHostView::mouseReleaseEvent(QMouseEvent* event)
{
    setKeepMouseGrab(false);
    if (!m_session)
        return;
    if (m_pressedButton) {
        auto place = placeAt(event->position());
        const auto& terminal = m_session->screen();
        send(terminal.mouseButtonBytes(static_cast<int>(place.line - firstVisibleLine()), place.column, m_pressedButton,
            false, modifiersOf(event->modifiers())));
        m_pressedButton = 0;
        return;
    }
    m_selecting = false;
    // A click without a drag leaves anchor equal to extent, and that empty selection is dropped.
    if (m_selection && m_selection->anchor == m_selection->extent) {
        m_selection.reset();
        update();
    }
    // Emitted even when the selection is unchanged, so listeners see when a drag has ended.
    emit selectionChanged();
}

void TerminalHostView::wheelEvent(QWheelEvent* event)
{
    if (!m_session) {
        event->ignore();
        return;
    }
    // A standard notch of 120 gives 3 lines. A smaller delta such as 20 gives 0 and is raised to
    // ±1, so fine-grained wheels still scroll.
    int steps = event->angleDelta().y() / 40;
    if (steps == 0)
        steps = event->angleDelta().y() > 0 ? 1 : event->angleDelta().y() < 0 ? -1 : 0;
    const auto& terminal = m_session->screen();
    // The alternate screen has no scroll-back of its own, so the wheel goes to the program there.
    if (terminal.alternateScreen()) {
        // A full-screen program gets the wheel as it asked for it, or as arrow keys.
        auto place = placeAt(event->position());
        // The interactive check runs on each step, so a view that is not interactive sends
        // nothing.
        for (int i = 0; i < std::abs(steps) && m_interactive; ++i) {
            // Buttons 4 and 5 are the wheel-up and wheel-down buttons of terminal mouse reporting.
            if (terminal.mouseMode() != TerminalScreen::MouseMode::none)
                send(terminal.mouseButtonBytes(static_cast<int>(place.line - firstVisibleLine()), place.column,
                    steps > 0 ? 4 : 5, true, {}));
            else
                send(terminal.keyBytes(steps > 0 ? TerminalScreen::Key::up : TerminalScreen::Key::down, {}));
        }
        return;
    }
    // Outside the alternate screen the wheel scrolls the scroll-back, even when the view is not
    // interactive. Positive steps move up, away from the live screen.
    scrollBy(steps);
}

void TerminalHostView::scrollBy(long long lines)
{
    const auto* terminal = screen();
    if (!terminal)
        return;
    auto kept = static_cast<long long>(terminal->scrollbackSize());
    // Clamped between the live screen (0) and the oldest kept line. An unchanged offset skips the
    // repaint.
    auto offset = std::clamp(m_scrollOffset + lines, 0LL, kept);
    if (offset == m_scrollOffset)
        return;
    m_scrollOffset = offset;
    update();
}

void TerminalHostView::openLinkAt(Place place)
{
    auto cells = lineCells(place.line);
    auto at = static_cast<std::size_t>(place.column);
    if (at >= cells.size())
        return;
    auto isPart = [&](std::size_t i) {
        // Width-0 halves count as part of the word, so a wide character in the middle of the word
        // does not split it. Any multi-scalar cell ends the word.
        return cells[i].width == 0 || (cells[i].text.size() == 1 && isLinkCharacter(cells[i].text[0]));
    };
    if (!isPart(at))
        return;
    std::size_t begin = at;
    // The word grows from the clicked cell in both directions while the cells stay link
    // characters.
    while (begin > 0 && isPart(begin - 1))
        --begin;
    std::size_t end = at;
    while (end < cells.size() && isPart(end))
        ++end;
    std::string word;
    for (std::size_t i = begin; i < end; ++i) {
        for (char32_t scalar : cells[i].text)
            utf8::append(word, scalar);
    }
    // Trailing punctuation is stripped one character at a time, so a word ending in ")," loses
    // both characters.
    while (!word.empty() && std::string_view(".,;:!?)]}'").find(word.back()) != std::string_view::npos)
        word.pop_back();
    // Only http and https open; anything else (a file link) does nothing.
    if (auto url = URL::parse(word))
        HostTools::openInBrowser(*url, m_launcher);
}

void TerminalHostView::focusInEvent(QFocusEvent* event)
{
    QQuickPaintedItem::focusInEvent(event);
    // Repaints so the cursor switches between its solid and hollow forms.
    update();
}

void TerminalHostView::focusOutEvent(QFocusEvent* event)
{
    QQuickPaintedItem::focusOutEvent(event);
    update();
}

} // namespace zephra
