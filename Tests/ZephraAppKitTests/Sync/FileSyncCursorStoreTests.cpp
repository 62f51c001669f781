/*
 * Checks that `FileSyncCursorStore` keeps each session's cursor in one JSON file that a new store
 * reads back. It also checks that saving an equal cursor leaves the file untouched, and that an
 * unreadable or incomplete file counts as empty and is replaced on the next save. When the file
 * can't be written, the cursor still stays loadable from memory.
 */
#include "ZephraAppKit/Sync/FileSyncCursorStore.h"

#include "Peers/ScratchFolder.h"
#include "ZephraModelKit/Support/AtomicFile.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace zephra {
namespace {

SessionCursor cursor(std::uint64_t lastSeq, std::optional<double> snapshotAt = std::nullopt)
{
    SessionCursor value;
    value.lastSeq = lastSeq;
    // The head is 32 characters, each equal to `lastSeq`, and `metaSeq` is `lastSeq + 1`. So
    // `cursor(3, 12.5)` has `metaSeq` 4, which is what the file text is checked for.
    value.head = std::string(32, static_cast<char>(lastSeq));
    value.metaSeq = lastSeq + 1;
    value.keyVersion = 2;
    // Without a `snapshotAt` argument the cursor has none; the reopened "ctl-mac" cursor must come
    // back with it still empty.
    if (snapshotAt)
        value.snapshotAt = Date::fromSecondsSinceReferenceDate(*snapshotAt);
    return value;
}

} // namespace

TEST(FileSyncCursorStore, KeepsCursorsAcrossRestartsInTheirFileFormat)
{
    testing::ScratchFolder scratch;
    const auto path = scratch / "support" / "sync-cursors-acct.json";
    {
        FileSyncCursorStore store(path);
        EXPECT_FALSE(store.load("S1"));
        store.save(cursor(3, 12.5), "S1");
        store.save(cursor(4), "ctl-mac");
    }
    const std::string text = readFile(path);
    EXPECT_NE(text.find(R"({"lastSeq":3,"head":")"), std::string::npos);
    EXPECT_NE(text.find(R"("metaSeq":4,"keyVersion":2,"snapshotAt":12.5})"), std::string::npos);
    FileSyncCursorStore reopened(path);
    EXPECT_EQ(reopened.load("S1"), cursor(3, 12.5));
    EXPECT_EQ(reopened.load("ctl-mac"), cursor(4));
    EXPECT_FALSE(reopened.load("ctl-mac")->snapshotAt);

    // An equal cursor does not touch the file.
    std::filesystem::last_write_time(path, std::filesystem::file_time_type {});
    reopened.save(cursor(3, 12.5), "S1");
    EXPECT_EQ(std::filesystem::last_write_time(path), std::filesystem::file_time_type {});
}

TEST(FileSyncCursorStore, ABadFileCountsAsEmptyAndAFailedWriteKeepsTheCursorInMemory)
{
    testing::ScratchFolder scratch;
    // The second text is valid JSON, but its "S1" entry has no "head", and it must load as nothing
    // just like text that is not JSON.
    for (const char* bad : { "not json", R"({"S1":{"lastSeq":1,"metaSeq":1,"keyVersion":1}})" }) {
        writeFileAtomically(scratch / "c.json", bad);
        FileSyncCursorStore store(scratch / "c.json");
        EXPECT_FALSE(store.load("S1")) << bad;
        store.save(cursor(7), "S2");
        // The save replaced the bad file, so a fresh store reads "S2" back from it.
        EXPECT_EQ(FileSyncCursorStore(scratch / "c.json").load("S2"), cursor(7));
    }
    const auto locked = scratch / "locked";
    std::filesystem::create_directories(locked);
    ::chmod(locked.c_str(), 0500);
    FileSyncCursorStore store(locked / "c.json");
    store.save(cursor(9), "S");
    EXPECT_EQ(store.load("S"), cursor(9));
    ::chmod(locked.c_str(), 0700);
}

} // namespace zephra
