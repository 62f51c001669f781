/*
 * Checks the session publisher with a desktop and a phone already paired: the desktop publishes
 * events and session meta, and the phone's SessionReader catches up and must see the same chain.
 * The publisher's cursor records the last event sequence, the meta sequence, the key version and
 * when the last snapshot was taken. A publisher started from an empty cursor must find the
 * existing chain and continue it, and a session owned by another device must never be written. The
 * snapshot rule is checked case by case against a fixed time.
 */
#include "ZephraSync/ChainReader.h"
#include "ZephraSync/SessionPublisher.h"
#include "ZephraSync/SessionReader.h"

#include "SyncPairTestSupport.h"

using namespace zephra;
using namespace zephra::synctest;

namespace {

// Session meta with a fixed time and an all-zero 32-byte field, so only the title varies between
// publishes.
SyncSessionMeta meta(std::string title)
{
    return SyncSessionMeta::make(std::move(title), "proj", "m", false, false, Date::fromUnixSeconds(100), 0,
        std::string(32, '\0'));
}

// One user item with the given id, optionally flagged as a snapshot.
SyncEventPayload payload(std::string id, bool snapshot = false)
{
    SyncEventPayload value;
    value.upserts.push_back(SyncItem::make(std::move(id), SyncItem::Kind::user, "oi"));
    if (snapshot)
        value.snapshot = true;
    return value;
}

} // namespace

using SessionPublisherTest = PairedDevices;

TEST_F(SessionPublisherTest, AFreshChainIsWrittenAndReadBackWhole)
{
    SessionPublisher publisher(mac, macAPI, "S1", SessionCursor {}, RecordDirection::fromMac);
    publisher.publish(std::vector<std::string> { SyncJSON::encode(payload("a").json()), SyncJSON::encode(payload("b").json()) },
        meta("T"));
    const SessionCursor cursor = publisher.cursor();
    EXPECT_EQ(cursor.lastSeq, 2u);
    EXPECT_EQ(cursor.metaSeq, 2u);
    EXPECT_EQ(cursor.keyVersion, mac->currentKey()->version());
    EXPECT_FALSE(cursor.snapshotAt);

    // The phone reads from an empty reader cursor, so it must verify the whole chain from the
    // start; its chain position must equal the publisher's last sequence and head.
    const auto feed = SessionReader(phone, service.api()).catchUp("S1", ReaderCursor {}, 0);
    EXPECT_TRUE(feed.complete);
    ASSERT_EQ(feed.payloads.size(), 2u);
    EXPECT_EQ(feed.payloads[1].upserts[0].id, "b");
    EXPECT_EQ(feed.cursor.chain, (EventChain { cursor.lastSeq, cursor.head }));

    // No events: only the meta moves, naming the same position.
    publisher.publish(std::vector<std::string> {}, meta("T2"));
    EXPECT_EQ(publisher.cursor().metaSeq, 3u);
    EXPECT_EQ(publisher.cursor().lastSeq, 2u);
    EXPECT_EQ(SessionReader(phone, service.api()).sessions()[0].meta.title, "T2");
}

TEST_F(SessionPublisherTest, ALostCursorCatchesUpOverItsOwnEventsAndTheSnapshotNamesItsBase)
{
    SessionPublisher first(mac, macAPI, "S1", SessionCursor {}, RecordDirection::fromMac);
    for (const char* id : { "a", "b", "c" })
        first.publish(payload(id), meta("T"));
    const SessionCursor before = first.cursor();

    // A second publisher starts with no cursor for a session that already holds three events; it
    // must still continue at sequence 4 rather than restart the chain.
    SessionPublisher fresh(mac, macAPI, "S1", SessionCursor {}, RecordDirection::fromMac);
    EXPECT_TRUE(fresh.needsSnapshot(Date::now()));
    fresh.publish(payload("d", true), meta("T"));
    const SessionCursor after = fresh.cursor();
    EXPECT_EQ(after.lastSeq, 4u);
    // The meta sequence continues from what the lost publisher wrote, one past its last value.
    EXPECT_EQ(after.metaSeq, before.metaSeq + 1);
    ASSERT_TRUE(after.snapshotAt);
    EXPECT_FALSE(fresh.needsSnapshot(*after.snapshotAt));

    const auto feed = SessionReader(phone, service.api()).catchUp("S1", ReaderCursor {}, 0);
    EXPECT_TRUE(feed.complete);
    ASSERT_EQ(feed.payloads.size(), 4u);
    // The snapshot event names the chain position it was built on, sequence 3 and the head before
    // it, so a reader can tie it to the earlier events.
    ASSERT_TRUE(feed.payloads[3].chainBase);
    EXPECT_EQ(feed.payloads[3].chainBase->seq, 3u);
    EXPECT_EQ(feed.payloads[3].chainBase->head, before.head);
}

TEST_F(SessionPublisherTest, AChainOfAnotherDeviceIsNeverWritten)
{
    SessionPublisher mine(mac, macAPI, "S1", SessionCursor {}, RecordDirection::fromMac);
    mine.publish(payload("a"), meta("T"));
    SessionPublisher theirs(phone, service.api(), "S1", SessionCursor {}, RecordDirection::fromMac);
    // The phone sees the session already started by the desktop and refuses to append; its cursor
    // stays empty after the failure.
    EXPECT_EQ(integrityDetail([&] { theirs.publish(payload("x"), meta("T")); }), "sessão de outro aparelho");
    EXPECT_EQ(theirs.cursor(), SessionCursor {});
}

TEST_F(SessionPublisherTest, SnapshotsAreDueOnAnEmptyChainANewKeyOrAfterSevenDays)
{
    const std::uint32_t version = mac->currentKey()->version();
    const Date now = Date::fromUnixSeconds(2'000'000'000);
    struct Case {
        SessionCursor cursor;
        bool due;
    };
    // Builds a snapshot time the given number of seconds before the fixed now; a negative age puts
    // it in the future.
    const auto at = [&](double age) { return std::optional(Date::fromUnixSeconds(now.unixSeconds() - age)); };
    // Cases in order: an empty chain is due even one second after a snapshot; seven days (604800
    // seconds) old is due, one second less is not; a snapshot time in the future is not due; a
    // cursor on another key version is due; no snapshot time at all is due.
    const Case cases[] = {
        { { 0, std::string(32, '\0'), 1, version, at(1) }, true },
        { { 3, std::string(32, '\0'), 1, version, at(604800) }, true },
        { { 3, std::string(32, '\0'), 1, version, at(604799) }, false },
        { { 3, std::string(32, '\0'), 1, version, at(-10) }, false },
        { { 3, std::string(32, '\0'), 1, version + 1, at(1) }, true },
        { { 3, std::string(32, '\0'), 1, version, std::nullopt }, true },
    };
    for (const auto& c : cases)
        EXPECT_EQ(SessionPublisher(mac, macAPI, "S", c.cursor, RecordDirection::fromMac).needsSnapshot(now), c.due);
}
