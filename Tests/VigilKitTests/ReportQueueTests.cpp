/*
 * Tests ReportQueue, which keeps reports as JSON files named with a 13-digit millisecond stamp, a
 * dash and the report id. enqueue returns whether the report was stored and how many older reports
 * it evicted. The queue keeps to the count and byte limits given to its constructor. pending reads
 * the files in stamp order, and remove and clear delete files by id or all at once.
 */
#include "VigilKit/ReportQueue.h"

#include "Peers/ScratchFolder.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace zephra {
namespace {

using testing::ScratchFolder;

VigilReport report(const std::string& id, std::vector<std::string> logs = {})
{
    return VigilReport(id, "linux", VigilReport::Kind::error, "2026-12-17T00:00:00Z", VigilReport::App("1", "2", "abcdef1"),
        "install", std::nullopt, VigilReport::ErrorInfo("E", "m", {}), std::nullopt, logs);
}

std::vector<std::string> names(const std::filesystem::path& folder)
{
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        found.push_back(entry.path().filename().string());
    // directory_iterator gives no fixed order, so the names are sorted before comparing.
    std::sort(found.begin(), found.end());
    return found;
}

// A clock that stands still, so stamps come from the queue's sequence.
Clock fixedClock(double unixSeconds)
{
    return [unixSeconds] { return Date::fromUnixSeconds(unixSeconds); };
}

TEST(ReportQueue, StoresEachIdOnceUnderAThirteenDigitStamp)
{
    ScratchFolder scratch;
    ReportQueue queue(scratch / "queue", 20, 5'000'000, fixedClock(1.5));
    // Clock 1.5 s is 1500 ms, giving stamp 0000000001500. The repeated "a" is reported as stored
    // but is not written a second time.
    EXPECT_EQ(queue.enqueue(report("a")), (ReportQueue::Enqueued { true, 0 }));
    EXPECT_EQ(queue.enqueue(report("a")), (ReportQueue::Enqueued { true, 0 }));
    EXPECT_EQ(queue.enqueue(report("b")), (ReportQueue::Enqueued { true, 0 }));
    // The clock stands still, so "b" gets 1501, one above the last stamp used.
    EXPECT_EQ(names(scratch / "queue"), (std::vector<std::string> { "0000000001500-a.json", "0000000001501-b.json" }));
}

TEST(ReportQueue, TheTwentyFirstPushesTheOldestOut)
{
    ScratchFolder scratch;
    ReportQueue queue(scratch / "queue", 20, 5'000'000);
    for (int i = 0; i < 20; ++i)
        queue.enqueue(report("r" + std::to_string(i)));
    // Twenty reports fill the limit, and the 21st evicts one, so r0 is the one gone.
    EXPECT_EQ(queue.enqueue(report("last")), (ReportQueue::Enqueued { true, 1 }));
    auto pending = queue.pending();
    ASSERT_EQ(pending.size(), 20u);
    EXPECT_EQ(pending.front().id, "r1");
    EXPECT_EQ(pending.back().id, "last");
}

TEST(ReportQueue, AnOversizedReportIsFittedAndNeverEmptiesTheQueue)
{
    ScratchFolder scratch;
    // The byte budget is 20,000. A hundred lines of 500 x's are about 50,000 bytes, so the oldest
    // lines are dropped until the report fits, and the newest line is kept.
    ReportQueue queue(scratch / "queue", 20, 20'000);
    queue.enqueue(report("small"));
    std::vector<std::string> lines(100, std::string(500, 'x'));
    // Alone it would be over the folder's budget: it is fitted, so it stays
    // (older reports may still rotate out, as for any new report).
    auto result = queue.enqueue(report("big", lines));
    EXPECT_TRUE(result.stored);
    auto pending = queue.pending();
    ASSERT_FALSE(pending.empty());
    EXPECT_EQ(pending.back().id, "big");
    EXPECT_LT(pending.back().logs.size(), 100u);
    EXPECT_EQ(pending.back().logs.back(), lines.back());
    std::size_t before = pending.size();

    // Too big even without log lines: not queued, and nothing else goes.
    auto huge = report("huge");
    huge.error.message = std::string(30'000, 'm');
    // A 30,000-byte message cannot be fitted by dropping lines, so nothing is stored and nothing
    // is evicted.
    EXPECT_EQ(queue.enqueue(huge), (ReportQueue::Enqueued { false, 0 }));
    EXPECT_EQ(queue.pending().size(), before);
}

TEST(ReportQueue, OrdersByStampValueWhenAStampOutgrowsThirteenDigits)
{
    ScratchFolder scratch;
    auto folder = scratch / "queue";
    testing::writeText(folder / "9999999999999-old.json", report("old").encoded());
    // As text, "10000000000000" sorts before "9999999999999". The order here shows stamps are
    // compared as numbers.
    testing::writeText(folder / "10000000000000-new.json", report("new").encoded());
    ReportQueue queue(folder, 20, 5'000'000);
    auto pending = queue.pending();
    ASSERT_EQ(pending.size(), 2u);
    EXPECT_EQ(pending[0].id, "old");
    EXPECT_EQ(pending[1].id, "new");
}

TEST(ReportQueue, AfterARestartStampsContinueAboveTheFolders)
{
    ScratchFolder scratch;
    auto folder = scratch / "queue";
    testing::writeText(folder / "5000000000000-future.json", report("future").encoded());
    // The clock says 1 ms, but the folder already holds stamp 5000000000000, so the next stamp is
    // one above it.
    ReportQueue queue(folder, 20, 5'000'000, fixedClock(1));
    queue.enqueue(report("next"));
    EXPECT_TRUE(std::filesystem::exists(folder / "5000000000001-next.json"));
}

TEST(ReportQueue, ReadingDeletesUndecodableFilesAndIgnoresOtherExtensions)
{
    ScratchFolder scratch;
    auto folder = scratch / "queue";
    // The bad file is deleted when pending reads it, while notes.txt, which is not .json, is never
    // touched, even by clear.
    testing::writeText(folder / "0000000000001-bad.json", "{not a report");
    testing::writeText(folder / "0000000000002-good.json", report("good").encoded());
    testing::writeText(folder / "notes.txt", "keep");
    ReportQueue queue(folder, 20, 5'000'000);
    auto pending = queue.pending();
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0].id, "good");
    EXPECT_EQ(names(folder), (std::vector<std::string> { "0000000000002-good.json", "notes.txt" }));
    queue.clear();
    EXPECT_EQ(names(folder), (std::vector<std::string> { "notes.txt" }));
}

TEST(ReportQueue, RemoveDeletesEveryFileOfTheId)
{
    ScratchFolder scratch;
    auto folder = scratch / "queue";
    testing::writeText(folder / "0000000000001-x.json", report("x").encoded());
    testing::writeText(folder / "0000000000002-x.json", report("x").encoded());
    // remove also deletes x.json, whose name has no stamp part.
    testing::writeText(folder / "x.json", report("x").encoded());
    ReportQueue queue(folder, 20, 5'000'000);
    queue.remove("x");
    EXPECT_TRUE(names(folder).empty());
}

TEST(ReportQueue, AMissingFolderIsAnEmptyQueueAndIsNotCreated)
{
    ScratchFolder scratch;
    ReportQueue queue(scratch / "queue", 20, 5'000'000);
    EXPECT_TRUE(queue.pending().empty());
    // Neither building the queue nor reading it creates the folder.
    EXPECT_FALSE(std::filesystem::exists(scratch / "queue"));
}

} // namespace
} // namespace zephra
