#pragma once

#include "ZephraAppKit/Terminal/TerminalInputTracker.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zephra {

// The emulator state of one tab: escape sequences interpreted into a grid of
// cells, an alternate screen and a scroll-back (libvterm underneath). It is
// fed the tab's output and lives as long as the tab, so showing a tab again
// replays nothing. GUI thread only.
class TerminalScreen {
public:
    struct Color {
        enum class Kind : std::uint8_t { defaultColor, indexed, rgb };
        Kind kind = Kind::defaultColor;
        std::uint8_t index = 0;
        std::uint8_t red = 0, green = 0, blue = 0;
        bool operator==(const Color&) const = default;
    };

    struct Cell {
        std::u32string text; // empty for a blank cell and for the right half of a wide one
        int width = 1; // 2 for a wide character, 0 for the right half of one
        bool bold = false;
        bool italic = false;
        int underline = 0; // 0 none, 1 single, 2 double, 3 curly
        bool reverse = false;
        bool strike = false;
        Color foreground;
        Color background;
        bool operator==(const Cell&) const = default;
    };

    struct Cursor {
        int row = 0;
        int column = 0;
        bool visible = true;
    };

    // Keys that are not text, as a keyboard sends them.
    enum class Key {
        enter, tab, backspace, escape, up, down, left, right, insert, deleteKey, home, end, pageUp, pageDown,
        function // with its number, 1 to 12
    };
    struct Modifiers {
        bool shift = false;
        bool alt = false;
        bool control = false;
    };
    // What the program asked to hear of the mouse.
    enum class MouseMode { none, click, drag, move };

    static constexpr std::size_t defaultScrollbackLimit = 10000;

    TerminalScreen(int columns, int rows, std::size_t scrollbackLimit = defaultScrollbackLimit);
    ~TerminalScreen();
    TerminalScreen(const TerminalScreen&) = delete;
    TerminalScreen& operator=(const TerminalScreen&) = delete;

    void feed(std::string_view bytes);
    void resize(int columns, int rows);

    int columns() const { return m_columns; }
    int rows() const { return m_rows; }
    Cell cell(int row, int column) const;
    Cursor cursor() const;
    bool alternateScreen() const { return m_alternate; }
    // Counts every change of the grid, so a view can tell when to draw.
    std::uint64_t version() const { return m_version; }

    // One row as text: wide characters once, blanks as spaces, trailing
    // blanks dropped.
    std::string rowText(int row) const;
    // Lines that scrolled off the top, oldest first.
    std::size_t scrollbackSize() const;
    std::string scrollbackText(std::size_t line) const;

    // Lines that scrolled off the top as cells, oldest first.
    std::vector<Cell> scrollbackLine(std::size_t line) const;

    // The bytes a keystroke, a paste or a mouse action sends to the program,
    // in the modes the program has set (cursor keys, bracketed paste, mouse
    // reporting). Nothing is sent anywhere: the caller writes them.
    std::string keyBytes(Key key, Modifiers modifiers, int functionNumber = 0) const;
    std::string textBytes(char32_t character, Modifiers modifiers) const;
    // Line breaks become carriage returns; inside a bracketed paste the end
    // marker is dropped from the text, so a pasted text cannot end the paste
    // early and have the rest run as typed.
    std::string pasteBytes(std::string_view text) const;
    MouseMode mouseMode() const { return m_mouseMode; }
    // Button 1 to 3, 4 and 5 for the wheel; empty when the program does not
    // listen to the mouse.
    std::string mouseButtonBytes(int row, int column, int button, bool pressed, Modifiers modifiers) const;
    std::string mouseMoveBytes(int row, int column, Modifiers modifiers) const;

    // Bytes the terminal sends back (answers to status and position queries).
    void setAnswerHandler(std::function<void(std::string_view)> handler) { m_onAnswer = std::move(handler); }
    // While muted, answers go nowhere: history fed again must not answer the
    // queries it holds to a live shell.
    void setAnswersMuted(bool muted) { m_muted = muted; }

    // Plain lines scrolling through the bottom row (a flood of output) go
    // into the scroll-back without being drawn one by one; the grid, the
    // scroll-back and the cursor end exactly as if they had been. Off, every
    // byte takes the emulator's own way (what the fast way is checked against).
    void setFastScrolling(bool enabled) { m_fastScrolling = enabled; }

private:
    struct Native;
    static std::string text(const std::vector<Cell>& cells);
    template<typename Body>
    std::string captured(Body&& body) const;
    void write(std::string_view bytes);
    // Feeds a run of lines from `bytes` (their start) and returns its length.
    std::size_t feedLines(std::string_view bytes);
    // The lines from `first` on, the cursor at the start of a fresh bottom row
    // under the line before it; false when the screen is not in a state
    // where skipping the drawing gives the same result.
    bool scrollThrough(std::size_t first);
    std::vector<std::string_view> m_lines; // of the run being fed

    std::unique_ptr<Native> m_native;
    int m_columns;
    int m_rows;
    bool m_alternate = false;
    bool m_cursorVisible = true;
    bool m_muted = false;
    bool m_fastScrolling = true;
    TerminalInputTracker m_tracker;
    MouseMode m_mouseMode = MouseMode::none;
    mutable std::string* m_capture = nullptr; // while set, what the terminal sends goes here
    std::uint64_t m_version = 0;
    std::function<void(std::string_view)> m_onAnswer;
};

} // namespace zephra
