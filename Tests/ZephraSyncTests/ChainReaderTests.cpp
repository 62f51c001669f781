/*
 * Tests how a reading device walks the event chain of a session through SessionReader and
 * ChainReader. The phone talks to the service through a DelegatingSyncAPI, so a test can rewrite
 * the event rows the service returns. The fixture's publish has the Mac publish events to session
 * S1, and each test checks which payloads the reader returns, whether it reports the read
 * complete, and the cursor it hands back.
 */
#include "ZephraSync/ChainReader.h"
#include "ZephraSync/SessionPublisher.h"
#include "ZephraSync/SessionReader.h"

#include "SyncPairTestSupport.h"

using namespace zephra;
using namespace zephra::synctest;

namespace {

// Wraps the service API for the phone only; the Mac still publishes through macAPI, so the
// rewritten rows affect reading alone.
struct ChainReaderTest : PairedDevices {
    std::shared_ptr<DelegatingSyncAPI> phoneAPI = std::make_shared<DelegatingSyncAPI>(service.api());

    void publish(int count)
    {
        // A single publisher for every event, so the events chain as seq 1 to count.
        SessionPublisher publisher(mac, macAPI, "S1", SessionCursor {}, RecordDirection::fromMac);
        for (int i = 0; i < count; ++i) {
            SyncEventPayload payload;
            payload.upserts.push_back(SyncItem::make("i" + std::to_string(i), SyncItem::Kind::user, "x"));
            publisher.publish(payload, SyncSessionMeta::make("T", "p", "m", false, false, Date::now(), 0, std::string(32, '\0')));
        }
    }
};

} // namespace

TEST_F(ChainReaderTest, AnUnopenableEventCountsAsUnreadableOnlyWhenTheOwnersMetaVouchesForIt)
{
    publish(2);
    // The service slips in an event it made up, claiming a key version older
    // than any held: nothing authenticates it, so the reader stops before it.
    phoneAPI->rewriteEvents = [](std::uint64_t after, std::vector<SyncEventRow> rows) {
        // Adds one made-up row, seq 3 with key version 0, to the page that is empty or ends at seq
        // 2.
        if (after <= 2 && (rows.empty() || rows.back().seq == 2))
            rows.push_back({ 3, 0, std::string(200, 'x') });
        return rows;
    };
    // The forged row is not counted as unreadable: the reader keeps the two real events, stops its
    // cursor at seq 2 and leaves complete false.
    const auto feed = SessionReader(phone, phoneAPI).catchUp("S1", ReaderCursor {}, 0);
    EXPECT_EQ(feed.unreadable, 0);
    EXPECT_EQ(feed.payloads.size(), 2u);
    EXPECT_EQ(feed.cursor.chain.lastSeq, 2u);
    EXPECT_FALSE(feed.complete);
}

TEST_F(ChainReaderTest, AGapIsBridgedOnlyByASnapshotThatNamesThePositionBeforeIt)
{
    publish(2);
    SessionPublisher publisher(mac, macAPI, "S1", SessionCursor {}, RecordDirection::fromMac);
    SyncEventPayload snapshot;
    snapshot.snapshot = true;
    publisher.publish(snapshot, SyncSessionMeta::make("T", "p", "m", false, false, Date::now(), 0, std::string(32, '\0')));
    // A service that lost the first events: only the snapshot can bridge the gap.
    phoneAPI->rewriteEvents = [](std::uint64_t, std::vector<SyncEventRow> rows) {
        // Dropping seqs 1 and 2 makes the snapshot at seq 3 the first row the phone sees.
        std::erase_if(rows, [](const SyncEventRow& row) { return row.seq < 3; });
        return rows;
    };
    const auto feed = SessionReader(phone, phoneAPI).catchUp("S1", ReaderCursor {}, 0);
    EXPECT_TRUE(feed.complete);
    ASSERT_EQ(feed.payloads.size(), 1u);
    EXPECT_EQ(feed.payloads[0].snapshot, true);
    EXPECT_EQ(feed.cursor.chain.lastSeq, 3u);
    // Without the snapshot rule the same gap stops the read.
    const auto plain = ChainReader(phone, phoneAPI, RecordDirection::fromMac)
                           .read<SyncSessionMeta>("S1", ReaderCursor {}, 0, [](const RosterDevice&) { return true; });
    // ChainReader alone, even with a roster check that accepts any device, returns no payloads and
    // hands back the cursor it was given.
    EXPECT_TRUE(plain.payloads.empty());
    EXPECT_FALSE(plain.complete);
    EXPECT_EQ(plain.cursor, ReaderCursor {});
}

TEST_F(ChainReaderTest, ListsOnlyDesktopSessionsNewestFirst)
{
    publish(1);
    SessionPublisher control(mac, macAPI, "ctl-x", SessionCursor {}, RecordDirection::fromMac);
    control.publish(SyncEventPayload {}, SyncSessionMeta::make("Mac", "", "", false, false, Date::now(), 0,
                                            std::string(32, '\0'), std::nullopt, std::vector<SyncModelChoice> {}, true,
                                            std::vector<SyncProject> {}));
    SessionPublisher phones(phone, service.api(), "P1", SessionCursor {}, RecordDirection::fromMac);
    phones.publish(SyncEventPayload {}, SyncSessionMeta::make("x", "", "", false, false, Date::now(), 0, std::string(32, '\0')));
    // The listing leaves out P1, published by the phone, and puts ctl-x into controls rather than
    // sessions.
    const auto listing = SessionReader(phone, service.api()).list();
    ASSERT_EQ(listing.sessions.size(), 1u);
    EXPECT_EQ(listing.sessions[0].id, "S1");
    EXPECT_EQ(listing.sessions[0].deviceName, "Mac");
    ASSERT_EQ(listing.controls.size(), 1u);
    // The Mac reading the phone's P1 gets an integrity error even though both devices are paired.
    EXPECT_EQ(integrityDetail([&] { SessionReader(mac, macAPI).catchUp("P1", ReaderCursor {}, 0); }),
        "sessão de aparelho desconhecido");
}
