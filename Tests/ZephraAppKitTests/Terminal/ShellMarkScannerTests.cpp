/*
 * Checks that ShellMarkScanner splits a terminal byte stream into plain byte pieces and parsed
 * ShellMark values. Only OSC 133 sequences that carry the configured nonce become marks. Each
 * foreign sequence tested, such as a wrong nonce, an unknown letter or another OSC number, comes
 * back unchanged inside the text. The static mark function is tested alone for field parsing.
 * Repeated scan calls on one scanner show that an unfinished sequence waits in pending until a
 * later chunk completes it or makes it too long.
 */
#include "ZephraAppKit/Terminal/ShellMarkScanner.h"

#include "ZephraModelKit/Support/Base64.h"

#include <gtest/gtest.h>

namespace zephra {
namespace {

using Piece = ShellMarkScanner::Piece;

const std::string nonce = "0123456789abcdef";

// Wraps a payload as an OSC sequence: ESC ] payload, ended by BEL unless another terminator such
// as ESC backslash is passed.
std::string osc(const std::string& payload, const std::string& end = "\x07")
{
    return "\x1b]" + payload + end;
}

// Base64 keeps semicolons in a command or path from being read as field separators.
std::string startMark(const std::string& command, const std::string& directory)
{
    return osc("133;C;zephra=" + nonce + ";zephra_cmd64=" + base64::encode(command)
        + ";zephra_cwd64=" + base64::encode(directory));
}

TEST(ShellMarkScanner, MarksOfTheNonceAreCutOutAndTheRestPassesInOrder)
{
    ShellMarkScanner scanner(nonce);
    // The chunk mixes text, a start mark, and styled output whose CSI sequences must not be taken
    // as marks. It also holds an end mark with status 2 and a prompt mark ended by ESC backslash
    // instead of BEL. The expected pieces keep the input order.
    auto pieces = scanner.scan("before" + startMark("ls -l", "/tmp") + "\x1b[1mout\x1b[0m"
        + osc("133;D;2;zephra=" + nonce) + osc("133;A;zephra=" + nonce, "\x1b\\") + "$ ");
    std::vector<Piece> expected = {
        Piece::bytes("before"),
        Piece::mark(ShellMark::commandStart("ls -l", "/tmp")),
        Piece::bytes("\x1b[1mout\x1b[0m"),
        Piece::mark(ShellMark::commandEnd(2)),
        Piece::mark(ShellMark::promptStart()),
        Piece::bytes("$ "),
    };
    EXPECT_EQ(pieces, expected);
    // Nothing is held back, because the chunk ends in plain text.
    EXPECT_TRUE(scanner.pending().empty());
}

TEST(ShellMarkScanner, ForeignSequencesPassAsText)
{
    const std::string foreign[] = {
        osc("133;A;zephra=ffffffffffffffff"),
        osc("133;E;zephra=" + nonce),
        osc("133;Q;zephra=" + nonce),
        osc("0;window title"),
        osc("133;A"), // no nonce field
        osc("7;file:///tmp"),
    };
    for (const auto& bytes : foreign) {
        // A fresh scanner for each entry keeps one case's pending bytes out of the next.
        ShellMarkScanner scanner(nonce);
        EXPECT_EQ(scanner.scan("a" + bytes + "b"), std::vector<Piece> { Piece::bytes("a" + bytes + "b") });
    }
    // A scanner built without a nonce accepts bare marks, so the nonce check applies only when a
    // nonce was given.
    ShellMarkScanner plain;
    EXPECT_EQ(plain.scan(osc("133;A")), std::vector<Piece> { Piece::mark(ShellMark::promptStart()) });
    EXPECT_EQ(plain.scan(osc("133;B")), std::vector<Piece> { Piece::mark(ShellMark::promptEnd()) });
}

TEST(ShellMarkScanner, EndStatusFields)
{
    struct Case {
        std::string payload;
        std::optional<std::int32_t> status;
    };
    // An optional sign is accepted. Letters, a missing field, an empty field, or 4294967296, which
    // does not fit in 32 bits, give no status.
    const Case cases[] = {
        { "133;D;0;zephra=" + nonce, 0 },
        { "133;D;-1;zephra=" + nonce, -1 },
        { "133;D;+7;zephra=" + nonce, 7 },
        { "133;D;abc;zephra=" + nonce, std::nullopt },
        { "133;D;zephra=" + nonce, std::nullopt },
        { "133;D;4294967296;zephra=" + nonce, std::nullopt },
        { "133;D;;zephra=" + nonce, std::nullopt },
    };
    for (const auto& test : cases)
        EXPECT_EQ(ShellMarkScanner::mark(test.payload, nonce), ShellMark::commandEnd(test.status)) << test.payload;
    EXPECT_EQ(ShellMarkScanner::mark("133;D", std::nullopt), ShellMark::commandEnd(std::nullopt));
}

TEST(ShellMarkScanner, CommandFields)
{
    EXPECT_EQ(ShellMarkScanner::mark("133;C;zephra=" + nonce, nonce), ShellMark::commandStart(std::nullopt, std::nullopt));
    // Invalid base64 drops that one field; the mark itself still counts.
    EXPECT_EQ(ShellMarkScanner::mark("133;C;zephra=" + nonce + ";zephra_cmd64=not base64!", nonce),
        ShellMark::commandStart(std::nullopt, std::nullopt));
    // The last of a repeated key counts.
    EXPECT_EQ(ShellMarkScanner::mark("133;C;zephra_cmd64=" + base64::encode("a") + ";zephra=" + nonce
                      + ";zephra_cmd64=" + base64::encode("b"),
                  nonce),
        ShellMark::commandStart("b", std::nullopt));
    // The decoded byte 0xFF is not valid UTF-8, and the expected command replaces it with these
    // three bytes.
    EXPECT_EQ(ShellMarkScanner::mark("133;C;zephra=" + nonce + ";zephra_cmd64=" + base64::encode("\xff"), nonce),
        ShellMark::commandStart("\xEF\xBF\xBD", std::nullopt));
}

TEST(ShellMarkScanner, AMarkCutAtAnyByteIsFoundWhenItsEndArrives)
{
    std::string mark = startMark("make test", "/src");
    std::string stream = "text" + mark + "after";
    // Tries every split point from after the first byte to before the last, including cuts inside
    // the escape introducer and inside the mark's fields.
    for (std::size_t cut = 1; cut < stream.size(); ++cut) {
        ShellMarkScanner scanner(nonce);
        auto first = scanner.scan(stream.substr(0, cut));
        auto second = scanner.scan(stream.substr(cut));
        std::vector<Piece> all = first;
        all.insert(all.end(), second.begin(), second.end());
        std::string text;
        std::vector<ShellMark> marks;
        // The byte pieces are joined, so the check does not depend on how many pieces each chunk
        // produced.
        for (auto& piece : all) {
            if (auto* bytes = std::get_if<std::string>(&piece.value))
                text += *bytes;
            else
                marks.push_back(std::get<ShellMark>(piece.value));
        }
        EXPECT_EQ(text, "textafter") << cut;
        EXPECT_EQ(marks, std::vector<ShellMark> { ShellMark::commandStart("make test", "/src") }) << cut;
        // What comes before the mark is returned with the first chunk.
        if (cut >= 4) {
            ASSERT_FALSE(first.empty());
            EXPECT_EQ(first.front(), Piece::bytes("text"));
        }
    }
}

TEST(ShellMarkScanner, HoldsALoneEscapeAndReleasesAnOverlongSequence)
{
    ShellMarkScanner scanner(nonce);
    // A trailing ESC could start a mark, so it stays in pending until the next chunk decides.
    EXPECT_EQ(scanner.scan("abc\x1b"), std::vector<Piece> { Piece::bytes("abc") });
    EXPECT_EQ(scanner.pending(), "\x1b");
    // The held ESC rejoins the rest of a CSI sequence, which is no mark, and comes out as one
    // piece.
    EXPECT_EQ(scanner.scan("[1m"), std::vector<Piece> { Piece::bytes("\x1b[1m") });
    EXPECT_TRUE(scanner.scan("").empty());

    // ESC ] 133;A; is 8 bytes, so with maxPending minus 8 filler bytes the open sequence fills
    // pending exactly.
    std::string open = "\x1b]133;A;" + std::string(ShellMarkScanner::maxPending - 8, 'x');
    EXPECT_TRUE(scanner.scan(open).empty());
    EXPECT_EQ(scanner.pending().size(), ShellMarkScanner::maxPending);
    // Two more bytes pass maxPending, so the scanner gives up on the sequence and returns
    // everything held, plus the new bytes, as plain text.
    EXPECT_EQ(scanner.scan("yz"), std::vector<Piece> { Piece::bytes(open + "yz") });
    EXPECT_TRUE(scanner.pending().empty());
}

} // namespace
} // namespace zephra
