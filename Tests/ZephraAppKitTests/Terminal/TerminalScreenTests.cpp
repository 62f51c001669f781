// The emulator state against a real terminal: the same bytes go to our
// screen and to a detached tmux of the same size, and the cell text of the
// two screens is compared row by row.
#include "ZephraAppKit/Terminal/TerminalScreen.h"

#include "Peers/ScratchFolder.h"
#include "ZephraCodeKit/Processes/ProcessRunner.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include <unistd.h>

namespace zephra {
namespace {

// tmux and our screen share this size, so wrapping and scrolling can match.
constexpr int columns = 40;
constexpr int rows = 12;

// Runs tmux on its own socket with an empty config file and a fixed environment, so captures do
// not depend on the user's setup.
struct Tmux {
    testing::ScratchFolder scratch;
    // A server of its own for each screen: one that is ending cannot be reused.
    int served = 0;
    // The pid keeps test processes that run in parallel apart, and served gives each screen a
    // fresh name.
    std::string server() const { return "zephra-screen-" + std::to_string(::getpid()) + "-" + std::to_string(served); }

    ProcessResult command(std::vector<std::string> arguments)
    {
        ProcessRunner::Options options;
        options.executable = "/usr/bin/tmux";
        // -L picks the socket and -f /dev/null loads no config file. Every call goes through these
        // two options.
        options.arguments = { "-L", server(), "-f", "/dev/null" };
        options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
        options.directory = scratch.path();
        options.environment = { { "PATH", "/usr/bin:/bin" }, { "TERM", "xterm-256color" }, { "LANG", "C.UTF-8" },
            { "HOME", scratch.path().string() } };
        options.timeout = 30;
        return ProcessRunner::run(options);
    }


    // The pane's rows after the pane's program has written `bytes` without
    // any translation by the terminal's line discipline.
    std::vector<std::string> screen(const std::string& bytes)
    {
        // Moves to a new server name before starting, as the comment on served requires.
        ++served;
        auto input = scratch / "input";
        // The bytes reach the pane through a file and cat, so tmux's key handling never sees them.
        testing::writeText(input, bytes);
        // The pane waits in `wait-for` until the test has read it; the program
        // then ends and the server with it.
        std::string program = "stty -opost -echo; cat " + input.string() + "; tmux -L " + server()
            + " wait-for -S written; tmux -L " + server() + " wait-for read";
        auto started = command({ "new-session", "-d", "-x", std::to_string(columns), "-y", std::to_string(rows),
            "/bin/sh", "-c", program });
        EXPECT_EQ(started.exitCode, 0) << started.output;
        // Blocks until the pane signals written, so the capture sees all of cat's output.
        command({ "wait-for", "written" });
        auto captured = command({ "capture-pane", "-p", "-t", "0" });
        // Releases the pane so its program ends, then kills the server.
        command({ "wait-for", "-S", "read" });
        command({ "kill-server" });
        std::vector<std::string> lines;
        std::string_view text = captured.output;
        // Splits the capture on newlines. A final newline adds no empty line, because the loop
        // stops when start reaches the end.
        for (std::size_t start = 0; start < text.size();) {
            std::size_t end = text.find('\n', start);
            if (end == std::string_view::npos)
                end = text.size();
            lines.emplace_back(text.substr(start, end - start));
            start = end + 1;
        }
        // Pads to the row count when the capture printed fewer lines.
        while (lines.size() < static_cast<std::size_t>(rows))
            lines.emplace_back();
        return lines;
    }
};

std::vector<std::string> ours(const std::string& bytes)
{
    TerminalScreen screen(columns, rows);
    screen.feed(bytes);
    std::vector<std::string> lines;
    for (int row = 0; row < rows; ++row)
        lines.push_back(screen.rowText(row));
    return lines;
}

TEST(TerminalScreen, CellTextMatchesTmux)
{
    struct Case {
        const char* name;
        std::string bytes;
    };
    // 100 letters on a 40-column screen wrap over three rows.
    std::string longLine;
    for (int i = 0; i < 100; ++i)
        longLine += static_cast<char>('a' + i % 26);
    // 30 lines on 12 rows force scrolling.
    std::string many;
    for (int i = 1; i <= 30; ++i)
        many += "line " + std::to_string(i) + "\r\n";
    const Case cases[] = {
        { "colours", "\x1b[31mred\x1b[0m \x1b[1;38;5;208mbold orange\x1b[0m \x1b[48;2;10;20;30mtrue\x1b[0m\r\nplain" },
        { "wide and emoji", "日本語のテキスト\r\nemoji 😀 here\r\nmixed a日b本c\r\ncombining e\xcc\x81 done" },
        { "wrap", longLine + "\r\nnext" },
        { "wide at the edge", std::string(39, '.') + "日本" },
        { "scrolling", many },
        { "scroll region", "\x1b[1;1Htop\x1b[12;1Hbottom\x1b[3;6r\x1b[3;1H" + many.substr(0, 80) + "\x1b[r" },
        { "cursor moves", "\x1b[5;10Hhere\x1b[2Aup\x1b[3Dback\x1b[10Gcol\x1b[H\x1b[2Bdown\r\x1b[Kcleared" },
        { "erase", "abcdef\r\nghijkl\x1b[1;3H\x1b[0Kx\x1b[2;3H\x1b[1K" },
        { "alternate screen", "primary text\r\n\x1b[?1049h\x1b[Halternate\x1b[5;5Hbox" },
        { "alternate and back", "primary text\r\n\x1b[?1049h\x1b[Halternate\x1b[?1049lafter" },
        { "insert and delete", "0123456789\r\x1b[3@\x1b[5G\x1b[2P\r\n\x1b[2Lnew" },
        { "tabs", "a\tb\tc\r\n\x1b[3g\x1b[5G\x1bH\ra\tb" },
    };
    Tmux tmux;
    for (const auto& test : cases) {
        auto expected = tmux.screen(test.bytes);
        auto actual = ours(test.bytes);
        // tmux is the reference. A mismatch reports the case and the row.
        ASSERT_EQ(expected.size(), actual.size()) << test.name;
        for (int row = 0; row < rows; ++row)
            EXPECT_EQ(actual[row], expected[row]) << test.name << ", row " << row;
    }
}

TEST(TerminalScreen, AlternateScreenScrollbackAndAnswers)
{
    TerminalScreen screen(20, 3);
    // Four lines on three rows push "one" into scroll-back.
    screen.feed("one\r\ntwo\r\nthree\r\nfour");
    EXPECT_EQ(screen.scrollbackSize(), 1u);
    EXPECT_EQ(screen.scrollbackText(0), "one");
    screen.feed("\x1b[?1049h");
    EXPECT_TRUE(screen.alternateScreen());
    screen.feed("\x1b[?1049l");
    EXPECT_FALSE(screen.alternateScreen());
    // Leaving the alternate screen brings back the primary rows.
    EXPECT_EQ(screen.rowText(2), "four");

    std::string answers;
    screen.setAnswerHandler([&](std::string_view bytes) { answers += bytes; });
    screen.feed("\x1b[6n");
    // The cursor is on zero-based row 2, just after "four" at column 4, and the report gives both
    // one-based: 3;5.
    EXPECT_EQ(answers, "\x1b[3;5R");
    screen.setAnswersMuted(true);
    screen.feed("\x1b[6n\x1b[c");
    // While muted, neither the position report nor the device attributes query is answered.
    EXPECT_EQ(answers, "\x1b[3;5R");

    screen.feed("\x1b[1;3m\x1b[38;5;196mX");
    // Row 2, column 4 is the cell right after "four". 38;5;196 sets indexed colour 196.
    auto cell = screen.cell(2, 4);
    EXPECT_EQ(cell.text, U"X");
    EXPECT_TRUE(cell.bold);
    EXPECT_TRUE(cell.italic);
    EXPECT_EQ(cell.foreground.kind, TerminalScreen::Color::Kind::indexed);
    EXPECT_EQ(cell.foreground.index, 196);
    screen.feed("\r\n日");
    // A wide character takes two cells: width 2 in the first and 0 in the continuation cell.
    EXPECT_EQ(screen.cell(2, 0).width, 2);
    EXPECT_EQ(screen.cell(2, 1).width, 0);
}

} // namespace
} // namespace zephra

namespace zephra {
namespace {

TEST(TerminalScreen, KeysFollowTheModesTheProgramSet)
{
    using Key = TerminalScreen::Key;
    TerminalScreen screen(20, 3);
    struct Case {
        Key key;
        // The modifier fields are shift, alt, control in that order. Shift Tab gives back-tab,
        // Control Up gives 1;5A, alt adds ESC, and control with c gives 0x03.
        TerminalScreen::Modifiers modifiers;
        std::string normal;
        std::string application; // after ESC [ ? 1 h (cursor keys mode)
    };
    const Case cases[] = {
        { Key::up, {}, "\x1b[A", "\x1bOA" },
        { Key::left, {}, "\x1b[D", "\x1bOD" },
        { Key::enter, {}, "\r", "\r" },
        { Key::backspace, {}, "\x7f", "\x7f" },
        { Key::tab, { true, false, false }, "\x1b[Z", "\x1b[Z" },
        { Key::up, { false, false, true }, "\x1b[1;5A", "\x1b[1;5A" },
    };
    for (const auto& test : cases)
        EXPECT_EQ(screen.keyBytes(test.key, test.modifiers), test.normal);
    // ESC [ ? 1 h switches cursor keys to application mode. Only the plain arrows change; a
    // modified arrow keeps its CSI form.
    screen.feed("\x1b[?1h");
    for (const auto& test : cases)
        EXPECT_EQ(screen.keyBytes(test.key, test.modifiers), test.application);

    EXPECT_EQ(screen.textBytes(U'c', { false, false, true }), "\x03");
    EXPECT_EQ(screen.textBytes(U'x', { false, true, false }), "\x1bx");
    // A non-ASCII character is sent as its UTF-8 bytes.
    EXPECT_EQ(screen.textBytes(U'ç', {}), "ç");
}

TEST(TerminalScreen, EncodingSendsNothingToTheShellItself)
{
    TerminalScreen screen(20, 3);
    std::string answers;
    screen.setAnswerHandler([&](std::string_view bytes) { answers += bytes; });
    EXPECT_EQ(screen.keyBytes(TerminalScreen::Key::up, {}), "\x1b[A");
    EXPECT_EQ(screen.textBytes(U'a', {}), "a");
    // Encoding only returns bytes; nothing reaches the answer handler.
    EXPECT_TRUE(answers.empty());
}

TEST(TerminalScreen, APasteCannotEndItsBracketsEarly)
{
    TerminalScreen screen(20, 3);
    // Without bracketed paste, each line break becomes a single carriage return; CR LF also
    // becomes one.
    EXPECT_EQ(screen.pasteBytes("ls\r\nrm x\n"), "ls\rrm x\r");
    screen.feed("\x1b[?2004h");
    // With mode 2004 on, the paste is wrapped in ESC[200~ and ESC[201~. An end marker inside the
    // pasted text is removed, so it cannot close the bracket early.
    EXPECT_EQ(screen.pasteBytes("echo a\x1b[201~; touch pwned\n"), "\x1b[200~echo a; touch pwned\r\x1b[201~");
}

TEST(TerminalScreen, MouseReportsOnlyWhenTheProgramListens)
{
    TerminalScreen screen(20, 3);
    EXPECT_EQ(screen.mouseMode(), TerminalScreen::MouseMode::none);
    EXPECT_EQ(screen.mouseButtonBytes(1, 2, 1, true, {}), "");
    screen.feed("\x1b[?1000h\x1b[?1006h");
    EXPECT_EQ(screen.mouseMode(), TerminalScreen::MouseMode::click);
    // In SGR form, zero-based row 1 and column 2 come out one-based with the column first, as 3;2.
    // M marks a press and m a release.
    EXPECT_EQ(screen.mouseButtonBytes(1, 2, 1, true, {}), "\x1b[<0;3;2M");
    EXPECT_EQ(screen.mouseButtonBytes(1, 2, 1, false, {}), "\x1b[<0;3;2m");
    screen.feed("\x1b[?1000l");
    EXPECT_EQ(screen.mouseButtonBytes(1, 2, 1, true, {}), "");
}

} // namespace
} // namespace zephra

namespace zephra {
namespace {

TEST(TerminalScreen, ScrollbackKeepsLooksAndComesBackWhenTheScreenGrows)
{
    // The third argument caps scroll-back at two lines.
    TerminalScreen screen(20, 3, 2);
    screen.feed("\x1b[1;31mzero\x1b[0m\r\none\r\ntwo\r\nthree\r\nfour\r\nfive");
    ASSERT_EQ(screen.scrollbackSize(), 2u); // "zero" fell off the limit
    EXPECT_EQ(screen.scrollbackText(0), "one");
    auto line = screen.scrollbackLine(1);
    // "two" is three characters long.
    ASSERT_EQ(line.size(), 3u); // trailing blanks are not kept
    EXPECT_EQ(line[0].text, U"t");

    TerminalScreen looks(20, 2);
    looks.feed("\x1b[1;31mred\x1b[0m\r\nx\r\ny");
    ASSERT_EQ(looks.scrollbackSize(), 1u);
    EXPECT_TRUE(looks.scrollbackLine(0)[0].bold);
    // Growing by one row pulls the newest scroll-back line back onto the screen, attributes
    // included.
    looks.resize(20, 3);
    EXPECT_EQ(looks.scrollbackSize(), 0u);
    EXPECT_EQ(looks.rowText(0), "red");
    EXPECT_TRUE(looks.cell(0, 0).bold);
    // The red foreground from SGR 31 is stored as palette index 1.
    EXPECT_EQ(looks.cell(0, 0).foreground.index, 1);
}

// The fast way through a flood of plain lines against the emulator's own way:
// after the same bytes, cut the same way, every cell of the grid and of the
// scroll-back and the cursor must be the same.
void expectSameScreens(const TerminalScreen& fast, const TerminalScreen& plain, const std::string& context)
{
    SCOPED_TRACE(context);
    ASSERT_EQ(fast.cursor().row, plain.cursor().row);
    ASSERT_EQ(fast.cursor().column, plain.cursor().column);
    ASSERT_EQ(fast.alternateScreen(), plain.alternateScreen());
    for (int row = 0; row < plain.rows(); ++row) {
        for (int column = 0; column < plain.columns(); ++column)
            ASSERT_EQ(fast.cell(row, column), plain.cell(row, column)) << "row " << row << " column " << column;
    }
    ASSERT_EQ(fast.scrollbackSize(), plain.scrollbackSize());
    for (std::size_t line = 0; line < plain.scrollbackSize(); ++line)
        ASSERT_EQ(fast.scrollbackLine(line), plain.scrollbackLine(line)) << "scroll-back line " << line;
}

// Lines of printable ASCII, each up to longest characters and ended by CR LF.
std::string plainLines(std::mt19937& random, int count, int longest)
{
    std::string bytes;
    for (int i = 0; i < count; ++i) {
        int length = std::uniform_int_distribution(0, longest)(random);
        for (int c = 0; c < length; ++c)
            bytes += static_cast<char>(std::uniform_int_distribution(0x20, 0x7E)(random));
        bytes += "\r\n";
    }
    return bytes;
}

TEST(TerminalScreen, FastScrollingEndsExactlyLikeDrawingEveryLine)
{
    // Whatever may change how lines scroll or print: margins, modes, pens,
    // character sets, alternate screen, double-width rows, open sequences.
    const std::vector<std::string> sequences = { "\x1b[1;31m", "\x1b[0m", "\x1b[44m", "\x1b[7m", "\x1b[3;9r", "\x1b[r",
        "\x1b[?69h\x1b[3;15s", "\x1b[?69l", "\x1b[?1049h", "\x1b[?1049l", "\x1b(0", "\x1b(B", "\x0e", "\x0f", "\x1b)0",
        "\x1b]0;title", "\x07", "\x1b\\", "\x1b[", "\x1bP", "\x1b#6", "\x1b#5", "\x1b[2J", "\x1b[H", "\x1b[9;5H",
        "\xc3\xa9", "\xe6\xbc\xa2", "\x1b[?5h", "\x1b[?5l", "\x1b[?6h", "\x1b[?6l", "\x1b[4h", "\x1b[4l", "\r\n", "\n",
        "\x18", "\x1bN", "\x1b[?7l", "\x1b[?7h", "\x1b" "c", "\x1b[2S", "\x1bX", "\x1b_", "\x1b[3;1H\x1b[K", "\x1b[?25l",
        "\x1b*0\x1bn", "\x1b|", "\xcc\x81", "\x1b[1;20H", "\x1b[2;3H\x1b#6" };
    // Each of the 60 seeds picks a size and a scroll-back limit: 0, 3, 40 or 10000, chosen by seed
    // modulo 4.
    for (unsigned seed = 1; seed <= 60; ++seed) {
        std::mt19937 random(seed);
        int width = std::uniform_int_distribution(4, 24)(random);
        int height = std::uniform_int_distribution(2, 8)(random);
        std::size_t limit = std::vector<std::size_t> { 0, 3, 40, 10000 }[seed % 4];
        std::string stream;
        // About one part in three is a run of plain lines long enough to scroll several screens.
        // The others are single sequences, some left open.
        for (int part = 0; part < 40; ++part) {
            if (std::uniform_int_distribution(0, 2)(random) == 0)
                stream += plainLines(random, std::uniform_int_distribution(1, 6 * height + 8)(random), width + 3);
            else
                stream += sequences[std::uniform_int_distribution<std::size_t>(0, sequences.size() - 1)(random)];
        }
        TerminalScreen fast(width, height, limit);
        TerminalScreen plain(width, height, limit);
        plain.setFastScrolling(false);
        // Both screens get the same random chunks of 1 to 400 bytes, so lines and sequences are
        // cut at the same places.
        for (std::size_t at = 0; at < stream.size();) {
            std::size_t size = std::uniform_int_distribution<std::size_t>(1, 400)(random);
            auto piece = std::string_view(stream).substr(at, size);
            fast.feed(piece);
            plain.feed(piece);
            at += piece.size();
        }
        expectSameScreens(fast, plain, "seed " + std::to_string(seed));
        // ASSERT inside expectSameScreens returns only from that function. HasFatalFailure stops
        // the remaining seeds after the first mismatch.
        if (HasFatalFailure())
            return;
    }
}

TEST(TerminalScreen, AFloodOfColouredLinesKeepsEveryLineInTheScrollback)
{
    // A scroll-back of 500 is above the 397 lines expected, so nothing is dropped.
    TerminalScreen fast(30, 5, 500);
    TerminalScreen plain(30, 5, 500);
    plain.setFastScrolling(false);
    std::string stream = "\x1b[1;44mstart\r\n";
    for (int i = 0; i < 400; ++i)
        stream += "line " + std::to_string(i) + "\r\n";
    stream += "\x1b[0mend";
    fast.feed(stream);
    plain.feed(stream);
    expectSameScreens(fast, plain, "coloured flood");
    // The stream has 402 lines: start, 400 numbered lines and end. Five stay on screen, so 402 - 5
    // = 397 go to scroll-back.
    ASSERT_EQ(fast.scrollbackSize(), 397u);
    EXPECT_EQ(fast.scrollbackText(0), "start");
    EXPECT_EQ(fast.scrollbackText(396), "line 395");
    EXPECT_EQ(fast.rowText(3), "line 399");
    EXPECT_EQ(fast.rowText(4), "end");
    auto kept = fast.scrollbackLine(200);
    ASSERT_EQ(kept.size(), 30u); // a coloured background keeps the row's blanks
    EXPECT_TRUE(kept[0].bold);
    // Index 4 comes from SGR 44, which stays active until the final reset.
    EXPECT_EQ(kept[29].background.index, 4);
}

} // namespace
} // namespace zephra
