// The mirror's kept row conversions against converting every row afresh: the
// phone must receive the same bytes whichever way the rows were found.
#include "ZephraAppKit/Sync/MirrorRows.h"

#include "ZephraAppKit/Session/TranscriptRows.h"
#include "ZephraAppKit/Sync/SyncTranscript.h"
#include "ZephraAppKit/Sync/TranscriptRowJournal.h"
#include "ZephraSync/SyncJSON.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

namespace zephra {
namespace {

// The rows of a session, told to the mirror through the journal or not at all.
struct RowsSession final : MirroredSession {
    // Not owned; both sessions in the first test point at the same `TranscriptRows`.
    TranscriptRows* rows;
    // Present only for a tracked session; it gathers the row changes that `takeRowChanges` hands
    // out.
    std::optional<TranscriptRowJournal> journal;

    RowsSession(TranscriptRows* rows, bool tracked)
        : rows(rows)
    {
        if (tracked)
            journal.emplace(rows);
    }

    const std::vector<TranscriptItem>& items() const override { return rows->items(); }
    std::optional<RowChanges> takeRowChanges() override
    {
        // An untracked session hands back no change list at all, not an empty one.
        return journal ? std::optional(journal->take()) : std::nullopt;
    }
    std::optional<std::size_t> rowOf(const std::string& id) const override
    {
        const int row = rows->rowOf(id);
        // `rows->rowOf` gives a negative number for an unknown id. A row position is reported only
        // when tracked and found, so the untracked session never reports one.
        return journal && row >= 0 ? std::optional(static_cast<std::size_t>(row)) : std::nullopt;
    }
    bool isRunning() const override { return false; }
    Date turnStartedAt() const override { return {}; }
    std::optional<ApprovalRequest> pendingApproval() const override { return std::nullopt; }
    std::optional<QuestionRequest> pendingQuestion() const override { return std::nullopt; }
    std::vector<TodoItem> todos() const override { return {}; }
    PermissionMode permissionMode() const override { return PermissionMode::defaultMode; }
    void submit(const std::string&) override { }
    void selectModel(const std::string&) override { }
    void changeMode(PermissionMode) override { }
    void resolveApproval(bool, ApprovalScope) override { }
    void answerQuestion(const std::optional<std::map<std::string, std::string>>&) override { }
    void stop() override { }
};

// The id is the fixed prefix, eleven zeros and `n` in decimal; for example, `id(2)` ends in
// "000000000002". The parse result is dereferenced without a check.
UUID id(int n) { return *UUID::parse("00000000-0000-4000-8000-" + std::string(11, '0') + std::to_string(n)); }

TranscriptItem assistant(int n, std::string text, bool streaming = false)
{
    return { TranscriptItem::Assistant { id(n), std::move(text), streaming } };
}

TranscriptItem tool(std::string callID, ToolCallItem::Status status, std::optional<std::string> output = std::nullopt)
{
    ToolCallItem call;
    call.id = std::move(callID);
    call.name = "Bash";
    call.summary = "ls -la";
    call.status = status;
    call.output = std::move(output);
    call.startedAt = Date::fromUnixSeconds(10);
    return { call };
}

std::string bytes(const std::vector<SyncItem>& items)
{
    std::string text;
    for (const auto& item : items)
        text += SyncJSON::encode(item.json()) + "\n";
    return text;
}

struct Step {
    const char* name;
    std::function<void(TranscriptRows&)> change;
    bool delivered = true; // false: the publish failed, the phone has nothing new
};

TEST(MirrorRows, KeptConversionsSendWhatAFreshConversionSends)
{
    const Date now = Date::fromUnixSeconds(100);
    const std::string longText(20000, 'x'); // cut on conversion
    const std::vector<Step> steps {
        { "first rows", [](TranscriptRows& rows) {
             rows.append({ TranscriptItem::User { id(1), "oi" } });
             // The transcript now holds user `id(1)` at row 0 and an empty streaming assistant
             // `id(2)` at row 1.
             rows.append(assistant(2, "", true));
         } },
        { "a streamed batch", [](TranscriptRows& rows) {
             rows.beginBatch();
             // Three edits of row 1 inside one batch end as the text "Olá, mundo".
             for (const char* delta : { "Olá", ", ", "mundo" })
                 rows.edit(1, [&](TranscriptItem& row) { std::get<TranscriptItem::Assistant>(row.value).text += delta; });
             rows.endBatch();
         } },
        { "nothing changed", [](TranscriptRows&) {} },
        { "a tool starts", [](TranscriptRows& rows) { rows.append(tool("toolu_1", ToolCallItem::Status::running)); } },
        { "a publish fails", [&](TranscriptRows& rows) {
             // Row 2 is the tool row appended in the previous step.
             rows.edit(2, [&](TranscriptItem& row) { std::get<ToolCallItem>(row.value).output = longText; });
         }, false },
        { "an old row and a new one", [](TranscriptRows& rows) {
             rows.edit(1, [](TranscriptItem& row) { std::get<TranscriptItem::Assistant>(row.value).isStreaming = false; });
             rows.append(assistant(3, "depois"));
         } },
        { "a card inserted in the middle", [](TranscriptRows& rows) {
             // The rows were user, assistant, tool and assistant `id(3)`; the card goes between
             // the tool and `id(3)`.
             rows.insert(3, TranscriptItem { MediaCardItem { "toolu_1:media", "generate_image", {}, false } });
         } },
        { "a row replaced under a new id", [](TranscriptRows& rows) { rows.replace(0, assistant(4, "outro")); } },
        { "a row replaced under its own id", [](TranscriptRows& rows) {
             rows.replace(2, tool("toolu_1", ToolCallItem::Status::succeeded, "ok"));
         } },
        { "the replaced id back with new content", [](TranscriptRows& rows) {
             // `id(1)` comes back at row 1 with text it did not have before.
             rows.insert(1, { TranscriptItem::User { id(1), "de novo" } });
         } },
        { "rows removed", [](TranscriptRows& rows) {
             auto kept = rows.items();
             // Before this the rows were `id(4)`, `id(1)`, `id(2)`, tool, card, `id(3)`. Erasing
             // [1, 3) drops `id(1)` and `id(2)` through a reset rather than per-row edits.
             kept.erase(kept.begin() + 1, kept.begin() + 3);
             rows.reset(kept);
         } },
        { "an edit after the removal", [](TranscriptRows& rows) {
             rows.edit(0, [](TranscriptItem& row) { std::get<TranscriptItem::Assistant>(row.value).text = "editado"; });
         } },
        { "the same id back with new content", [](TranscriptRows& rows) {
             auto kept = rows.items();
             // `id(2)` was removed two steps earlier and now returns at the front with new text.
             kept.insert(kept.begin(), assistant(2, "voltou"));
             rows.reset(kept);
         } },
        { "everything removed", [](TranscriptRows& rows) { rows.reset({}); } },
    };

    TranscriptRows rows;
    // Both sessions read the same rows, so each step's change is seen by both mirrors.
    RowsSession tracked(&rows, true), fresh(&rows, false);
    // `kept` follows the journal's change lists; `converted` gets no change list from its session.
    MirrorRows kept, converted;
    // A model of the phone: items by id, cleared whenever a delta is a snapshot.
    std::map<std::string, SyncItem> phone;
    bool first = true;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        step.change(rows);
        // `take` comes before `delta` on every step so that each mirror first absorbs that step's
        // changes.
        kept.take(tracked);
        converted.take(fresh);
        auto fromKept = kept.delta(tracked, first, now);
        auto fromFresh = converted.delta(fresh, first, now);
        EXPECT_EQ(fromKept.snapshot, fromFresh.snapshot);
        EXPECT_EQ(bytes(fromKept.publishing), bytes(fromFresh.publishing));
        // An undelivered step is not recorded by either mirror and leaves the phone unchanged, so
        // the tool output edit must still be sent in the next step.
        if (!step.delivered)
            continue;
        // What the phone holds afterwards is the transcript converted afresh.
        if (fromKept.snapshot)
            phone.clear();
        for (const auto& item : fromKept.publishing)
            phone.insert_or_assign(item.id, item);
        std::vector<SyncItem> held;
        for (const auto& row : rows.items())
            held.push_back(phone.count(row.id()) ? phone.at(row.id()) : SyncItem {});
        // This catches ids the phone still holds for rows that are gone.
        EXPECT_EQ(phone.size(), rows.items().size());
        EXPECT_EQ(bytes(held), bytes(SyncTranscript::items(rows.items(), now)));
        // Recording happens only after delivery; it is what lets later deltas leave out rows the
        // phone already has.
        kept.recorded(std::move(fromKept));
        converted.recorded(std::move(fromFresh));
        first = false;
    }
}

TEST(MirrorRows, AChangeMadeWhileAPublishIsUnderWayIsStillOwed)
{
    TranscriptRows rows;
    RowsSession session(&rows, true);
    MirrorRows mirror;
    rows.append(assistant(1, "a", true));
    mirror.take(session);
    // The first delta is recorded at once, so the row with "a" counts as sent.
    mirror.recorded(mirror.delta(session, true, {}));

    rows.edit(0, [](TranscriptItem& row) { std::get<TranscriptItem::Assistant>(row.value).text = "ab"; });
    mirror.take(session);
    // The publish of "ab" is taken but not yet recorded, as if still in flight.
    auto underWay = mirror.delta(session, false, {});
    ASSERT_EQ(underWay.publishing.size(), 1u);

    // The row changes again before the first publish is recorded.
    rows.edit(0, [](TranscriptItem& row) { std::get<TranscriptItem::Assistant>(row.value).text = "abc"; });
    // The "abc" edit is taken before "ab" is recorded. Recording the older publish must not mark
    // the row as sent, so a change is still owed.
    mirror.take(session);
    mirror.recorded(std::move(underWay));
    EXPECT_TRUE(mirror.hasChanges());
    const auto next = mirror.delta(session, false, {});
    ASSERT_EQ(next.publishing.size(), 1u);
    EXPECT_EQ(next.publishing[0].text, "abc");
}

} // namespace
} // namespace zephra
