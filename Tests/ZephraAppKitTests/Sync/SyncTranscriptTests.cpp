/*
 * Checks how transcripts are shaped for sync, without any service. It covers cutting text to a
 * byte limit on character boundaries, summarising file changes, shrinking an oversized item or
 * state to a budget, and splitting items into payload chunks. Small helpers build tool calls and
 * edits, and the tests assert sizes, flags, and where the snapshot flag and the state fall across
 * chunks. The last test seals every chunk of a ten-thousand-row transcript, to show that the
 * output of chunks fits what RecordSealer::seal accepts.
 */
#include "ZephraAppKit/Sync/SyncTranscript.h"
#include "ZephraSync/AccountKey.h"
#include "ZephraSync/DeviceIdentity.h"
#include "ZephraSync/RecordSealer.h"
#include "ZephraSync/SyncJSON.h"

#include <gtest/gtest.h>

namespace zephra {
namespace {

std::string repeated(const std::string& piece, std::size_t count)
{
    std::string out;
    for (std::size_t i = 0; i < count; ++i)
        out += piece;
    return out;
}

// A succeeded Bash call with a fixed summary. Only the id, the output and an optional file change
// vary between uses.
TranscriptItem tool(std::string id, std::string output, std::optional<FileChange> change = std::nullopt)
{
    ToolCallItem call;
    call.id = std::move(id);
    call.name = "Bash";
    call.summary = "ls";
    call.status = ToolCallItem::Status::succeeded;
    call.output = std::move(output);
    call.change = std::move(change);
    return { call };
}

// An edit of a.txt made of the given number of added lines, each made of the given number of 'x'
// characters.
FileChange edit(std::size_t lines, std::size_t length)
{
    FileChange::Edit value { "a.txt", {} };
    for (std::size_t i = 0; i < lines; ++i)
        value.diff.push_back({ DiffLine::Kind::added, std::string(length, 'x') });
    return { value };
}

} // namespace

TEST(SyncTranscript, CutsKeepWholeCharactersAndEndInAnEllipsis)
{
    struct Case {
        std::string text;
        std::int64_t bytes;
        std::string expected;
    };
    // Worked cases: 'abcdef' in 4 bytes keeps 'a' plus the three-byte ellipsis, and in 3 bytes it
    // gives an empty string. With 'ç' taking two bytes first, 4 bytes leave only the ellipsis. A
    // text at or under the limit comes back unchanged. In the last case the accented letter keeps
    // its combining mark: 1 + 4 + 3 = 8 bytes.
    const Case cases[] = {
        { "abcdef", 3, "" },
        { "çabcdef", 4, "…" },
        { "abcdef", 4, "a…" },
        { "abcdef", 6, "abcdef" },
        { "abcdef", 100, "abcdef" },
        { "aé́bcdefgh", 8, "aé́…" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(SyncTranscript::cut(c.text, c.bytes), c.expected) << c.text << " " << c.bytes;

    // Worked numbers for user text: 16000 characters come back as they are, and 16001 are cut to
    // 16000 plus the ellipsis. The empty tool output shows that an item with nothing to cut passes
    // through.
    const auto items = SyncTranscript::items({ TranscriptItem { TranscriptItem::User { UUID(), repeated("a", 16000) } },
        TranscriptItem { TranscriptItem::User { UUID(), repeated("a", 16001) } }, tool("t", "") });
    EXPECT_EQ(items[0].text.size(), 16000u);
    EXPECT_EQ(items[1].text, repeated("a", 16000) + "…");
    ToolCallItem emoji;
    emoji.id = "e";
    emoji.summary = repeated("😀", 401);
    // A tool summary of 401 emoji keeps 400 whole emoji before the ellipsis, never a split one.
    EXPECT_EQ(SyncTranscript::items({ TranscriptItem { emoji } })[0].text, repeated("😀", 400) + "…");
}

TEST(SyncTranscript, FileChangesKeepTheirCountsAndSayWhenCut)
{
    // Worked numbers: 161 added lines keep 160 shown lines and are flagged truncated, but the
    // added count still says 161. With exactly 160 lines nothing is flagged.
    const auto long161 = SyncTranscript::change(edit(161, 5));
    EXPECT_EQ(long161.lines.size(), 160u);
    EXPECT_TRUE(long161.truncated);
    EXPECT_EQ(long161.added, 161);
    EXPECT_FALSE(SyncTranscript::change(edit(160, 5)).truncated);
    // A write reporting 500 lines but carrying only 12 counts all 500 as added and as its line
    // count, and is flagged truncated because lines are missing. When 5 of 5 lines are present it
    // is not flagged.
    const auto write = SyncTranscript::change({ FileChange::Write { "b.txt", 500, std::vector<std::string>(12, "l") } });
    EXPECT_EQ(write.lines.size(), 12u);
    EXPECT_EQ(write.added, 500);
    EXPECT_EQ(write.removed, 0);
    EXPECT_EQ(write.lineCount, 500);
    EXPECT_TRUE(write.truncated);
    EXPECT_FALSE(SyncTranscript::change({ FileChange::Write { "c.txt", 5, std::vector<std::string>(5, "l") } }).truncated);
}

TEST(SyncTranscript, PacksPayloadsUnderTheBudgetAndFitsAnOversizedItem)
{
    // 160 diff lines of 300 characters: halved until it fits, output kept whole.
    const auto big = SyncTranscript::items({ tool("t1", "saída", edit(160, 300)) })[0];
    // fitted takes the item together with its measured size, so the caller measures once and
    // fitted knows how far over budget the item is.
    const auto fitted = SyncTranscript::fitted(big, SyncTranscript::measured(big));
    EXPECT_LE(SyncTranscript::measured(fitted), SyncTranscript::itemBudget);
    EXPECT_EQ(fitted.change->lines.size(), 80u);
    EXPECT_TRUE(fitted.change->truncated);
    EXPECT_EQ(fitted.toolOutput, "saída");

    SyncSessionState state;
    state.running = true;
    // Each of the three items sits near the item budget, so each gets its own chunk. Only the
    // first chunk is marked as a snapshot, and only the last carries the state.
    const auto three = SyncTranscript::chunks({ big, big, big }, true, state);
    ASSERT_EQ(three.size(), 3u);
    EXPECT_EQ(three[0].snapshot, true);
    EXPECT_FALSE(three[1].snapshot);
    EXPECT_FALSE(three[0].state);
    EXPECT_EQ(three[2].state, state);
    // Even with no items, one chunk is produced so that the state still travels.
    const auto none = SyncTranscript::chunks({}, false, state);
    ASSERT_EQ(none.size(), 1u);
    EXPECT_TRUE(none[0].upserts.empty());
    EXPECT_EQ(none[0].state, state);
}

TEST(SyncTranscript, TenThousandRowsAMegabyteOfOutputAndAHugeStateAllFitSealedRecords)
{
    std::vector<TranscriptItem> rows;
    for (int i = 0; i < 10000; ++i)
        rows.push_back({ TranscriptItem::Assistant { UUID(), "linha " + std::to_string(i) + repeated(" texto", 20), false } });
    rows.push_back(tool("huge", std::string(1 << 20, 'o')));

    // A state far over any record: long approval, many to-dos and questions.
    SyncSessionState state;
    state.running = true;
    // The approval text alone runs to about 160,000 bytes, and the to-dos and questions add far
    // more, so fittedState must shrink it. The request id has to survive, because the phone
    // answers approvals by that id.
    state.approval = SyncApproval { "APPROVAL-ID", "Bash", repeated("comando ", 20000), repeated("motivo ", 5000) };
    state.todos.emplace();
    for (int i = 0; i < 2000; ++i)
        state.todos->push_back({ repeated("tarefa ", 40), SyncTodo::Status::pending });
    SyncQuestion question { "Q", {} };
    for (int i = 0; i < 50; ++i)
        question.items.push_back({ repeated("pergunta ", 200), "h", { { repeated("opção ", 100), repeated("d ", 300) } }, false });
    state.question = question;
    const auto fittedState = SyncTranscript::fittedState(state);
    ASSERT_TRUE(fittedState.approval);
    EXPECT_EQ(fittedState.approval->requestID, "APPROVAL-ID");
    // The encoded state must stay at or under stateBudget bytes.
    EXPECT_LE(static_cast<std::int64_t>(SyncJSON::encode(fittedState.json()).size()), SyncTranscript::stateBudget);

    const auto payloads = SyncTranscript::chunks(SyncTranscript::items(rows), true, fittedState);
    ASSERT_GT(payloads.size(), 1u);
    EXPECT_EQ(payloads.back().state, fittedState);
    // A fixed key and a fresh software identity, so sealing can run without an account or a
    // device.
    const AccountKey key(1, std::string(32, '\x01'), "acct-1");
    const auto identity = std::make_shared<SoftwareDeviceIdentity>();
    std::size_t items = 0;
    for (const auto& payload : payloads) {
        items += payload.upserts.size();
        const std::string plaintext = SyncJSON::encode(payload.json());
        const RecordContext context(RecordKind::event, "acct-1", "S", RecordDirection::fromMac, 1, key);
        // A throw here would mean the chunk is too large to seal; the plaintext size is printed to
        // show which chunk it was.
        EXPECT_NO_THROW(RecordSealer::seal(plaintext, key, context, *identity, "mac")) << plaintext.size();
    }
    // The upserts across all chunks add up to exactly the 10001 rows, so no row is dropped or
    // repeated when splitting.
    EXPECT_EQ(items, rows.size());
}

} // namespace zephra
