/*
 * Exercises ChatAttachmentList, which accepts at most four files, reads them asynchronously, and
 * hands ready files out with take and back in with putBack. Results arrive through the event loop,
 * so the tests run it with runUntil until no read is pending. ChatDraft equality is checked as
 * well.
 */
#include "ZephraChat/ChatAttachmentList.h"
#include "ZephraChat/ChatDraft.h"

#include "EventLoop.h"
#include "Peers/ScratchFolder.h"

#include <gtest/gtest.h>

using namespace zephra;
using chattest::runUntil;

namespace {

struct ListTest : ::testing::Test {
    zephra::testing::ScratchFolder scratch;
    // Writes the file into the scratch folder and returns its path, so each call leaves a readable
    // file behind.
    std::filesystem::path text(const std::string& name, const std::string& content = "conteúdo")
    {
        zephra::testing::writeText(scratch / name, content);
        return scratch / name;
    }
};

} // namespace

TEST_F(ListTest, AddReadsEachFileAndStopsAtFour)
{
    ChatAttachmentList list;
    EXPECT_FALSE(list.isReading());
    EXPECT_TRUE(list.ready().empty());
    // Six paths are given but only the first four are kept: a.txt twice, b.txt, and d.png, which
    // is never written. The duplicate still gets its own id.
    list.add({ text("a.txt"), text("b.txt"), text("a.txt"), scratch / "d.png", text("e.txt"), text("f.txt") });
    ASSERT_EQ(list.items().size(), 4u);
    EXPECT_EQ(list.notice(), std::string(ChatAttachmentList::limitNotice));
    EXPECT_NE(list.items()[0].id, list.items()[2].id);
    EXPECT_EQ(list.items()[0].label(), "lendo…");
    // Three of the four items read; d.png is refused as an image but stays in the item list.
    runUntil([&] { return !list.isReading(); });
    EXPECT_EQ(list.ready().size(), 3u);
    EXPECT_EQ(list.items()[0].label(), "a.txt pronto");
    EXPECT_EQ(list.items()[3].label(), "d.png: Imagem ainda não: o Chat lê texto e PDF.");

    // Refused items do not count: one more fits.
    list.add({});
    EXPECT_FALSE(list.notice());
    list.add({ text("g.txt"), text("h.txt") });
    EXPECT_EQ(list.items().size(), 5u);
    EXPECT_TRUE(list.notice());
    runUntil([&] { return !list.isReading(); });

    // take returns the four ready files and empties both the list and its notice.
    auto taken = list.take();
    EXPECT_EQ(taken.size(), 4u);
    EXPECT_TRUE(list.items().empty());
    EXPECT_FALSE(list.notice());
    list.putBack({ taken[0] });
    ASSERT_EQ(list.items().size(), 1u);
    EXPECT_EQ(list.ready(), (std::vector<ChatAttachmentFile> { taken[0] }));
}

TEST_F(ListTest, AReadThatEndsAfterItsItemWasRemovedIsDropped)
{
    ChatAttachmentList list;
    list.add({ text("a.txt"), text("b.txt") });
    // The first item is removed while its read is still running, so that read finds no item when
    // it ends and its result is discarded.
    list.remove(list.items()[0].id);
    EXPECT_EQ(list.items().size(), 1u);
    runUntil([&] { return !list.isReading(); });
    EXPECT_EQ(list.items().size(), 1u);
    EXPECT_EQ(list.items()[0].name, "b.txt");
}

TEST(ChatDraft, ComparesFieldByField)
{
    ChatAttachmentFile file { "a", ChatAttachmentKind::text, "t", false };
    // Two drafts built from the same text and file compare equal.
    EXPECT_EQ((ChatDraft { "x", { file } }), (ChatDraft { "x", { file } }));
    file.truncated = true;
    EXPECT_NE((ChatDraft { "x", { file } }), (ChatDraft { "x", {} }));
}
