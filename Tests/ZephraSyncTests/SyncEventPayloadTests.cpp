/*
 * Checks SyncEventPayload and the items, changes and session state it carries. The encoded JSON
 * must have sorted keys and leave out absent optionals, and a fully filled payload must decode
 * back equal. The decoder must refuse missing or mistyped members and ignore unknown ones. encoded
 * and decodes are thin helpers over SyncJSON, and decodes turns a JSONError into false.
 */
#include "ZephraSync/SyncEventPayload.h"
#include "ZephraSync/SyncJSON.h"

#include <gtest/gtest.h>

using namespace zephra;

namespace {

std::string encoded(const SyncEventPayload& payload)
{
    return SyncJSON::encode(payload.json());
}

bool decodes(std::string_view text)
{
    try {
        SyncJSON::decode<SyncEventPayload>(text);
        return true;
    } catch (const JSONError&) {
        return false;
    }
}

} // namespace

TEST(SyncEventPayload, EncodesOnlyWhatIsPresentWithSortedKeys)
{
    // An empty payload still writes upserts, and a default session state writes only running.
    EXPECT_EQ(encoded({}), R"({"upserts":[]})");
    SyncItem item = SyncItem::make("a", SyncItem::Kind::user, "olá/ção");
    // Non-ASCII text is written as is, while the slash is escaped.
    EXPECT_EQ(SyncJSON::encode(item.json()), R"({"id":"a","kind":"user","text":"olá\/ção"})");
    EXPECT_EQ(SyncJSON::encode(SyncSessionState {}.json()), R"({"running":false})");

    SyncChange edit { SyncChange::Kind::edit, "p", {}, 1, 2, std::nullopt, false };
    EXPECT_EQ(SyncJSON::encode(edit.json()), R"({"added":1,"kind":"edit","lines":[],"path":"p","removed":2,"truncated":false})");
    SyncChange write = edit;
    write.kind = SyncChange::Kind::write;
    write.lineCount = 5;
    // A write change also carries its line count.
    EXPECT_NE(SyncJSON::encode(write.json()).find(R"("lineCount":5)"), std::string::npos);

    SyncEventPayload snapshot;
    snapshot.snapshot = true;
    snapshot.state = SyncSessionState {};
    snapshot.chainBase = ChainBase { 0, std::string(32, '\0') };
    // The 32-byte head is written as base64: 43 A characters and one padding sign.
    EXPECT_EQ(encoded(snapshot), R"({"chainBase":{"head":")" + std::string(43, 'A')
            + R"(=","seq":0},"snapshot":true,"state":{"running":false},"upserts":[]})");
}

TEST(SyncEventPayload, RoundTripsAFullPayload)
{
    SyncItem tool = SyncItem::make("t1", SyncItem::Kind::tool, "Edita a.txt");
    tool.toolName = "Edit";
    tool.toolStatus = SyncItem::ToolStatus::succeeded;
    tool.toolOutput = "ok";
    tool.change = SyncChange { SyncChange::Kind::edit, "a.txt", { { SyncDiffLine::Kind::added, "x" } }, 1, 0, std::nullopt, true };
    SyncItem thinking = SyncItem::make("th", SyncItem::Kind::thinking, "hmm");
    thinking.isStreaming = false;
    thinking.seconds = 3;
    SyncSessionState state { true, "1500", SyncApproval { "ID", "Bash", "ls", "porque" },
        SyncQuestion { "Q", { { "Qual?", "H", { { "a", "desc" }, { "b", std::nullopt } }, true } } },
        std::vector<SyncTodo> { { "fazer", SyncTodo::Status::inProgress } } };
    // A head whose base64 holds a slash travels escaped and comes back whole.
    SyncEventPayload payload { { tool, thinking }, state, true, ChainBase { 18446744073709549568ull, std::string(32, '\xff') } };
    const std::string text = encoded(payload);
    EXPECT_NE(text.find("\\/\\/"), std::string::npos);
    EXPECT_EQ(SyncJSON::decode<SyncEventPayload>(text), payload);
}

TEST(SyncEventPayload, DecodingRulesForAbsentUnknownAndWrongMembers)
{
    struct Case {
        const char* json;
        bool decodes;
    };
    // upserts is required and cannot be null, while state may be null and unknown members are
    // ignored. Unknown enum names, wrong types, fractional seconds, a negative seq and a head that
    // is not base64 are refused.
    const Case cases[] = {
        { R"({"upserts":[],"state":null})", true },
        { R"({"upserts":null})", false },
        { R"({})", false },
        { R"({"upserts":[{"id":"a","kind":"user","text":"x","extra":1}],"more":{}})", true },
        { R"({"upserts":[{"id":"a","kind":"robot","text":"x"}]})", false },
        { R"({"upserts":[],"state":{"running":true,"todos":[{"text":"a","status":"in_progress"}]}})", false },
        { R"({"upserts":[],"snapshot":false})", true },
        { R"({"upserts":[],"snapshot":0})", false },
        { R"({"upserts":[{"id":"a","kind":"user","text":"x","seconds":1.5}]})", false },
        { R"({"upserts":[],"chainBase":{"seq":-1,"head":""}})", false },
        { R"({"upserts":[],"chainBase":{"seq":1,"head":"@@"}})", false },
        { R"({"upserts":[{"id":"a","kind":"user","text":7}]})", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(decodes(c.json), c.decodes) << c.json;
}

TEST(SyncEventPayload, AbsentAndFalseDiffer)
{
    SyncItem a = SyncItem::make("a", SyncItem::Kind::assistant, "x");
    SyncItem b = a;
    // isStreaming left unset differs from false, and equality sees the difference.
    b.isStreaming = false;
    EXPECT_NE(a, b);
}
