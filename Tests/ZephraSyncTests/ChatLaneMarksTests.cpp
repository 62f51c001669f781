/*
 * Checks the two ChatLaneMarks stores, which keep, per lane, the highest meta seq seen and the
 * last written cursor. FileChatLaneMarks persists them to a JSON file and reloads them, and
 * MemoryChatLaneMarks keeps them in memory only. In both stores, setSeenMeta ignores a value lower
 * than the one held.
 */
#include "ZephraModelKit/Support/FileContent.h"
#include "ZephraSync/ChatLaneMarks.h"

#include "Peers/ScratchFolder.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace zephra;

TEST(ChatLaneMarks, FileMarksSurviveAndOnlyRise)
{
    zephra::testing::ScratchFolder scratch;
    const auto path = scratch / "deep/chat-marks-acct.json";
    {
        FileChatLaneMarks marks(path);
        EXPECT_FALSE(marks.written("chat-c-d"));
        EXPECT_EQ(marks.seenMeta("chat-c-d"), 0u);
        marks.setSeenMeta(0, "chat-c-d");
        // Setting 0 changes nothing, so no file is written yet; a later write also has to create
        // the deep/ folder.
        EXPECT_FALSE(std::filesystem::exists(path));
        marks.setSeenMeta(5, "chat-c-d");
        marks.setSeenMeta(3, "chat-c-d");
        EXPECT_EQ(marks.seenMeta("chat-c-d"), 5u);
        // 2^63 shows the seq survives the file round trip at full 64-bit width.
        marks.setSeenMeta(1ull << 63, "chat-x");
        SessionCursor cursor { 4, std::string(32, '\x09'), 2, 1, Date::fromUnixSeconds(1700000000.5) };
        marks.setWritten(cursor, "chat-c-d");
    }
    FileChatLaneMarks again(path);
    EXPECT_EQ(again.seenMeta("chat-c-d"), 5u);
    EXPECT_EQ(again.seenMeta("chat-x"), 1ull << 63);
    const auto cursor = again.written("chat-c-d");
    ASSERT_TRUE(cursor);
    EXPECT_EQ(cursor->head, std::string(32, '\x09'));
    EXPECT_EQ(cursor->snapshotAt, Date::fromUnixSeconds(1700000000.5));

    // A file without "seen" is ignored whole.
    std::ofstream(path) << R"({"written":{}})";
    // A file without a "seen" entry is dropped whole, so the written cursor in it is not read
    // either.
    FileChatLaneMarks partial(path);
    EXPECT_FALSE(partial.written("chat-c-d"));
}

TEST(ChatLaneMarks, MemoryMarks)
{
    MemoryChatLaneMarks marks;
    marks.setSeenMeta(7, "l");
    marks.setSeenMeta(2, "l");
    EXPECT_EQ(marks.seenMeta("l"), 7u);
    EXPECT_FALSE(marks.written("l"));
    marks.setWritten(SessionCursor {}, "l");
    EXPECT_EQ(marks.written("l"), SessionCursor {});
}
