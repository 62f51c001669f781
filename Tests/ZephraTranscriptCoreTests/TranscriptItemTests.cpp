// Transcript rows: identities, spoken labels, thought lengths and shell ids.
#include "ZephraTranscriptCore/TranscriptItem.h"

#include <gtest/gtest.h>

namespace zephra {
namespace {

// All thoughts and calls start here, so durations equal their offsets from this date.
const Date start = Date::fromSecondsSinceReferenceDate(1000);

// With no length, the thought stays open and its label reads "Pensando" whatever the clock says.
TranscriptItem thought(std::optional<double> length)
{
    std::optional<Date> end;
    if (length)
        end = start.adding(*length);
    return TranscriptItem { ThinkingItem { UUID::random(), "hm", start, end } };
}

ToolCallItem call(std::string name, std::string summary, ToolCallItem::Status status)
{
    // Every call shares the id "toolu_1", leaves both optional fields empty and starts at `start`.
    return ToolCallItem { "toolu_1", std::move(name), std::move(summary), status, std::nullopt, std::nullopt, start };
}

FileChange editOf(const char* oldText, const char* newText)
{
    return FileChange { FileChange::Edit { "docs/guia.md", LineDiff::make(oldText, newText) } };
}

MediaCardItem card(std::vector<MediaJob::Status> statuses, bool stalled)
{
    std::vector<MediaJob> jobs;
    for (MediaJob::Status status : statuses)
        jobs.push_back(MediaJob { "job", status });
    // Each status becomes one job named "job", and `stalled` is passed through to the card.
    return MediaCardItem::make("toolu_9", "mcp__higgs__generate_image", std::move(jobs), stalled);
}

TEST(TranscriptItem, SpokenLabels)
{
    const Date now = start.adding(500);
    ToolCallItem edit = call("Edit", "docs/guia.md", ToolCallItem::Status::succeeded);
    // The line "b" becomes "x", "y", "z", which the label counts as 3 added and 1 removed.
    edit.change = editOf("a\nb\nc", "a\nx\ny\nz\nc");
    ToolCallItem oneLine = call("Write", "", ToolCallItem::Status::failed);
    oneLine.change = FileChange { FileChange::Write { "n.txt", 1, { "x" } } };
    ToolCallItem noLines = oneLine;
    // With zero lines the label uses the plural "linhas", while one line takes "linha".
    noLines.change = FileChange { FileChange::Write { "n.txt", 0, {} } };
    ToolCallItem added = call("Edit", "", ToolCallItem::Status::running);
    // Appending "b" after "a" counts as 1 added and 0 removed.
    added.change = editOf("a", "a\nb");

    struct Case {
        TranscriptItem item;
        std::string label;
    };
    // Thought lengths of 0.2 and -4 both read 1 second, and 90.5 rounds to 91. A card with no jobs
    // or only failed jobs reads as failed. Pending jobs read as in progress unless the card is
    // stalled, in which case the ready count is reported as finished.
    const Case cases[] = {
        { { TranscriptItem::User { UUID::random(), "oi" } }, "Você: oi" },
        { { TranscriptItem::Assistant { UUID::random(), "pronto", true } }, "Assistente, ainda escrevendo: pronto" },
        { { TranscriptItem::Assistant { UUID::random(), "pronto", false } }, "Assistente: pronto" },
        { thought(std::nullopt), "Pensando" },
        { thought(0.2), "Pensou por 1 segundos" },
        { thought(90.5), "Pensou por 91 segundos" },
        { thought(-4), "Pensou por 1 segundos" },
        { { edit }, "Ferramenta Edit: docs/guia.md, concluída, 3 adicionadas e 1 removidas" },
        { { call("Bash", "", ToolCallItem::Status::running) }, "Ferramenta Bash, em andamento" },
        { { oneLine }, "Ferramenta Write, falhou, arquivo novo com 1 linha" },
        { { noLines }, "Ferramenta Write, falhou, arquivo novo com 0 linhas" },
        { { added }, "Ferramenta Edit, em andamento, 1 adicionadas e 0 removidas" },
        { { TranscriptItem::Notice { UUID::random(), "Deu errado", NoticeKind::error } }, "Deu errado" },
        { { TranscriptItem::Notice { UUID::random(), "Nota", NoticeKind::info } }, "Aviso: Nota" },
        { { card({ MediaJob::Status::pending, MediaJob::Status::pending }, true) },
            "Geração do Higgsfield: 0 de 2 prontos" },
        { { card({}, false) }, "A geração no Higgsfield falhou" },
        { { card({ MediaJob::Status::failed, MediaJob::Status::failed }, false) }, "A geração no Higgsfield falhou" },
        { { card({ MediaJob::Status::done, MediaJob::Status::pending, MediaJob::Status::failed }, false) },
            "Gerando no Higgsfield: 1 de 3 prontos" },
        { { card({ MediaJob::Status::done, MediaJob::Status::failed }, false) }, "Geração do Higgsfield: 1 de 2 prontos" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.item.accessibilityLabel(now), c.label);
}

TEST(TranscriptItem, ThoughtSeconds)
{
    ThinkingItem open { UUID::random(), "", start };
    // The seconds round half away from zero with a floor of one: 2.5 gives 3, 2.49 gives 2 and 0
    // gives 1.
    EXPECT_EQ(open.seconds(start.adding(2.5)), 3); // halves away from zero
    EXPECT_EQ(open.seconds(start.adding(2.49)), 2);
    EXPECT_EQ(open.seconds(start), 1);
    ThinkingItem ended { UUID::random(), "", start, start.adding(7) };
    EXPECT_EQ(ended.seconds(start.adding(1000)), 7); // `now` plays no part once ended
}

TEST(TranscriptItem, IdentityAndEquality)
{
    UUID id = *UUID::parse("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
    // The UUID is parsed from lowercase, but the id prints in uppercase.
    EXPECT_EQ((TranscriptItem { TranscriptItem::User { id, "x" } }).id(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    EXPECT_EQ((TranscriptItem { ThinkingItem { id, "", start } }).id(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    ToolCallItem first = call("Read", "a", ToolCallItem::Status::running);
    EXPECT_EQ(TranscriptItem { first }.id(), "toolu_1");
    MediaCardItem media = MediaCardItem::make("toolu_1", "mcp__s__generate_video", {}, false);
    // The card's id gets ":media" appended, so it differs from the id "toolu_1" of the call it was
    // built from.
    EXPECT_EQ(TranscriptItem { media }.id(), "toolu_1:media");

    ToolCallItem later = first;
    later.startedAt = start.adding(1);
    // Equality takes startedAt into account, so a one-second shift is enough to tell the copies
    // apart.
    EXPECT_NE(first, later);
    TranscriptItem streaming { TranscriptItem::Assistant { id, "x", true } };
    TranscriptItem done { TranscriptItem::Assistant { id, "x", false } };
    EXPECT_NE(streaming, done);
    // Same payload values in different cases are different items.
    EXPECT_NE((TranscriptItem { TranscriptItem::User { id, "x" } }),
        (TranscriptItem { TranscriptItem::Notice { id, "x", NoticeKind::info } }));
}

TEST(TranscriptItem, ShellIDs)
{
    // The id is the token after the start phrase, up to whitespace, so its trailing period is
    // kept.
    EXPECT_EQ(ToolCallItem::startedShellID("ok\nStarted background command bash_3. Use BashOutput"), "bash_3.");
    EXPECT_EQ(ToolCallItem::startedShellID("no shell here"), std::nullopt);
    // A numeric bash_id is not read, and only a string yields an id.
    EXPECT_EQ(ToolCallItem::addressedShellID("BashOutput", JSONValue::object({ { "bash_id", 3 } })), std::nullopt);
    EXPECT_EQ(ToolCallItem::addressedShellID("BashOutput", JSONValue::object({ { "bash_id", "b1" } })), "b1");
    EXPECT_EQ(ToolCallItem::addressedShellID("KillShell", JSONValue::object({ { "shell_id", "b2" } })), "b2");
    // Each tool reads only its own key: BashOutput reads bash_id, KillShell reads shell_id, and
    // Bash reads neither.
    EXPECT_EQ(ToolCallItem::addressedShellID("KillShell", JSONValue::object({ { "bash_id", "b2" } })), std::nullopt);
    EXPECT_EQ(ToolCallItem::addressedShellID("Bash", JSONValue::object({ { "bash_id", "b1" } })), std::nullopt);
}

} // namespace
} // namespace zephra
