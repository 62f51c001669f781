/*
 * Exercises TerminalLedger, which takes shell output carrying nonce-tagged OSC 133 marks, strips
 * the marks from the bytes it returns for rendering, and turns them into command records and
 * events. A small wrapper supplies a clock the test can move, so start and end times are exact.
 * receive feeds output, userTyped feeds keystrokes and shellExited ends the session, and the state
 * follows from the order of these calls. History keeps a bounded tail of output, while record
 * offsets keep counting every byte received.
 */
#include "ZephraAppKit/Terminal/TerminalLedger.h"

#include "ZephraModelKit/Support/Base64.h"

#include <gtest/gtest.h>

namespace zephra {
namespace {

using Event = TerminalLedger::Event;

const std::string nonce = "00000000feedbeef";

// Wraps a payload as ESC ] payload BEL.
std::string mark(const std::string& payload)
{
    return "\x1b]" + payload + "\x07";
}
std::string promptMark() { return mark("133;A;zephra=" + nonce); }
std::string startMark(const std::string& command)
{
    return mark("133;C;zephra=" + nonce + ";zephra_cmd64=" + base64::encode(command));
}
std::string endMark(int status) { return mark("133;D;" + std::to_string(status) + ";zephra=" + nonce); }

// The clock lambda captures this, so a copied or moved Ledger would still read the original's
// clock. The tests only use it in place.
struct Ledger {
    // Seconds since the reference date, read on each call, so assigning a new value moves time for
    // the next event.
    double clock = 100;
    TerminalLedger ledger;
    explicit Ledger(std::size_t limit = TerminalLedger::defaultHistoryLimit)
        : ledger(limit, nonce, [this] { return Date::fromSecondsSinceReferenceDate(clock); })
    {
    }
};

TEST(TerminalLedger, FollowsACommandFromPromptToEnd)
{
    Ledger test;
    auto& ledger = test.ledger;
    auto first = ledger.receive(promptMark());
    EXPECT_TRUE(first.render.empty());
    EXPECT_TRUE(first.events.empty()); // the first prompt is no event
    EXPECT_EQ(ledger.state(), TerminalState::idle());
    EXPECT_TRUE(ledger.hasIntegration());

    // outputStart is 6 because "$ ls\r\n" is six bytes and the mark adds none to the rendered
    // offset.
    auto started = ledger.receive("$ ls\r\n" + startMark("ls") + "a b\r\n");
    EXPECT_EQ(started.render, "$ ls\r\na b\r\n");
    ASSERT_EQ(started.events.size(), 1u);
    auto record = std::get<Event::Started>(started.events[0].value).record;
    EXPECT_EQ(record.id, 1);
    EXPECT_EQ(record.command, "ls");
    EXPECT_EQ(record.outputStart, 6);
    EXPECT_EQ(ledger.state(), TerminalState::running(1));

    test.clock = 103.5;
    // The end and the next prompt arrive in one chunk and give two events, in that order.
    auto ended = ledger.receive(endMark(2) + promptMark());
    ASSERT_EQ(ended.events.size(), 2u);
    auto finished = std::get<Event::Finished>(ended.events[0].value).record;
    EXPECT_EQ(finished.exitCode, 2);
    // outputEnd is 6 plus the five bytes of "a b\r\n", which is 11. The text returned for the
    // record drops the trailing line break.
    EXPECT_EQ(finished.outputEnd, 11);
    EXPECT_EQ(finished.endedAt, Date::fromSecondsSinceReferenceDate(103.5));
    EXPECT_EQ(ended.events[1], Event { Event::Prompt {} });
    EXPECT_EQ(ledger.outputText(1), "a b");
    // Record ids start at 1. An id that was never issued gives nullopt.
    EXPECT_EQ(ledger.outputText(2), std::nullopt);
    EXPECT_EQ(ledger.state(), TerminalState::idle());
}

TEST(TerminalLedger, EndMarksOutsideACommandAndPromptsInsideOneChangeNothing)
{
    Ledger test;
    auto& ledger = test.ledger;
    ledger.receive(promptMark());
    // An end with no running command is ignored, and so is a prompt during a command.
    EXPECT_TRUE(ledger.receive(endMark(0)).events.empty());
    EXPECT_EQ(ledger.state(), TerminalState::idle());
    ledger.receive(startMark("sleep 1"));
    EXPECT_TRUE(ledger.receive(promptMark()).events.empty());
    EXPECT_EQ(ledger.state(), TerminalState::running(1));
    // A second start leaves the first record open for good.
    ledger.receive(startMark("again"));
    EXPECT_EQ(ledger.state(), TerminalState::running(2));
    EXPECT_FALSE(ledger.records()[0].endedAt);
}

TEST(TerminalLedger, TypingDecidesBetweenIdleAndTyping)
{
    Ledger test;
    auto& ledger = test.ledger;
    ledger.userTyped("x"); // before the first prompt: type-ahead
    ledger.receive(promptMark());
    EXPECT_EQ(ledger.state(), TerminalState::typing());
    // At the prompt, Return and Ctrl-C both return the state to idle; other keys make it typing.
    ledger.userTyped("\r");
    EXPECT_EQ(ledger.state(), TerminalState::idle());
    ledger.userTyped("ls");
    EXPECT_EQ(ledger.state(), TerminalState::typing());
    ledger.userTyped("\x03");
    EXPECT_EQ(ledger.state(), TerminalState::idle());

    ledger.receive(startMark("sleep 9"));
    ledger.userTyped("\x03");
    // Ctrl-C during a command is recorded on the record and is not counted as typing.
    EXPECT_TRUE(ledger.records()[0].interruptedByUser);
    ledger.receive(endMark(130) + promptMark());
    EXPECT_EQ(ledger.state(), TerminalState::idle()); // Ctrl-C is no type-ahead

    ledger.receive(startMark("sleep 9"));
    // Text typed during a command is type-ahead. The next prompt is therefore typing, even though
    // the text ended in Return.
    ledger.userTyped("echo next\r");
    ledger.receive(endMark(0) + promptMark());
    EXPECT_EQ(ledger.state(), TerminalState::typing());
}

TEST(TerminalLedger, ShellExitEndsTheRunningCommand)
{
    Ledger test;
    auto& ledger = test.ledger;
    ledger.receive(promptMark() + startMark("vi"));
    // An exit during a command closes its record with no exit code, then reports the exit itself.
    auto events = ledger.shellExited(std::nullopt);
    ASSERT_EQ(events.size(), 2u);
    auto finished = std::get<Event::Finished>(events[0].value).record;
    EXPECT_EQ(finished.exitCode, std::nullopt);
    EXPECT_TRUE(finished.endedAt);
    EXPECT_EQ(events[1], (Event { Event::ShellExited { std::nullopt } }));
    EXPECT_EQ(ledger.state(), TerminalState::exited(std::nullopt));

    Ledger idle;
    idle.ledger.receive(promptMark());
    // With nothing running, only the exit event comes out.
    EXPECT_EQ(idle.ledger.shellExited(3), std::vector<Event> { Event { Event::ShellExited { 3 } } });
    // Output still in flight after the end.
    idle.ledger.receive(promptMark());
    EXPECT_EQ(idle.ledger.state(), TerminalState::idle());
}

TEST(TerminalLedger, HistoryKeepsTheLastBytesAndOffsetsGoOn)
{
    Ledger test(10);
    auto& ledger = test.ledger;
    ledger.receive(startMark("x"));
    // These are 25 bytes. The first 15 leave the history, but offsets still count them.
    ledger.receive("0123456789abcdefghijklmno");
    ledger.receive(endMark(0));
    EXPECT_EQ(ledger.history(), "fghijklmno");
    EXPECT_EQ(ledger.dropped(), 15);
    // The start mark added no bytes, so the output spans 0 to 25, and outputText returns only the
    // part still held.
    EXPECT_EQ(ledger.records()[0].outputEnd, 25);
    EXPECT_EQ(ledger.outputText(1), "fghijklmno");
    EXPECT_EQ(ledger.outputText(9), std::nullopt);
    // Two more bytes push out two more: the history keeps the last ten, and outputOffset reaches
    // 27.
    ledger.receive("pq");
    EXPECT_EQ(ledger.history(), "hijklmnopq");
    EXPECT_EQ(ledger.outputOffset(), 27);
}

TEST(TerminalLedger, TheDefaultHistoryIsCutOnACharacterBoundary)
{
    Ledger test;
    auto& ledger = test.ledger;
    const std::string euro = "\xE2\x82\xAC"; // three bytes
    std::string text;
    // More than the limit is fed in 64 KiB chunks, so trimming happens on several receive calls.
    while (text.size() < TerminalLedger::defaultHistoryLimit + 1000)
        text += euro;
    text += "x"; // the limit falls inside a character: 2 MiB is no multiple of 3
    for (std::size_t offset = 0; offset < text.size(); offset += 65536)
        ledger.receive(std::string_view(text).substr(offset, 65536));
    auto history = ledger.history();
    EXPECT_LE(history.size(), TerminalLedger::defaultHistoryLimit);
    // The cut may land a little under the limit, since it moves forward to the start of a
    // character. The test allows up to three bytes short.
    EXPECT_GE(history.size(), TerminalLedger::defaultHistoryLimit - 3);
    EXPECT_TRUE(history.starts_with(euro));
    EXPECT_TRUE(history.ends_with(euro + "x"));
    // Dropped plus held always equals everything received, so the bytes skipped to reach a
    // character start count as dropped.
    EXPECT_EQ(ledger.dropped() + static_cast<std::int64_t>(history.size()), static_cast<std::int64_t>(text.size()));
    EXPECT_EQ(TerminalText::clean(history).substr(0, 3), euro);
}

TEST(TerminalLedger, WithoutANonceAnyMarkCounts)
{
    TerminalLedger ledger(100, std::nullopt);
    // With no nonce, untagged marks count, and a start with no command field records an empty
    // command.
    ledger.receive(mark("133;A") + mark("133;C") + "out" + mark("133;D;1"));
    ASSERT_EQ(ledger.records().size(), 1u);
    EXPECT_EQ(ledger.records()[0].command, "");
    EXPECT_EQ(ledger.records()[0].exitCode, 1);
    EXPECT_EQ(ledger.tailText(10, 100), (TerminalText::Tail { "out", false }));
}

} // namespace
} // namespace zephra
