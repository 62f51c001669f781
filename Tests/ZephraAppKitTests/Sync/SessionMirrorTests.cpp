/*
 * Checks `SessionMirror` against `FakeSession`, whose state the test sets directly and whose
 * command methods append a string to `calls`. The fixture pairs devices, and the mirror publishes
 * from the mac through a `SessionPublisher`. `published` reads events back on the phone side and
 * advances the cursor, so each call returns only what came since the previous one. The tests cover
 * a snapshot followed by deltas, a resend after a failed publish, which commands reach the
 * session, and when notices are produced.
 */
#include "ZephraAppKit/Sync/SessionMirror.h"

#include "ZephraSync/SessionReader.h"
#include "ZephraSyncTests/SyncPairTestSupport.h"

namespace zephra {
namespace {

using namespace synctest;

// A session the test writes directly.
struct FakeSession final : MirroredSession {
    std::vector<TranscriptItem> rows;
    bool running = false;
    Date startedAt = Date::fromUnixSeconds(1.5);
    std::optional<ApprovalRequest> approval;
    std::optional<QuestionRequest> question;
    std::vector<TodoItem> todoList;
    PermissionMode mode = PermissionMode::defaultMode;
    // The test bumps this after each change; a sync at an unchanged revision publishes nothing.
    std::optional<std::int64_t> revision = 1;
    // Each command appends one string, and the cases compare the exact list.
    std::vector<std::string> calls;

    const std::vector<TranscriptItem>& items() const override { return rows; }
    bool isRunning() const override { return running; }
    Date turnStartedAt() const override { return startedAt; }
    std::optional<ApprovalRequest> pendingApproval() const override { return approval; }
    std::optional<QuestionRequest> pendingQuestion() const override { return question; }
    std::vector<TodoItem> todos() const override { return todoList; }
    PermissionMode permissionMode() const override { return mode; }
    std::optional<std::int64_t> syncRevision() const override { return revision; }
    void submit(const std::string& text) override { calls.push_back("submit:" + text); }
    void selectModel(const std::string& id) override { calls.push_back("model:" + id); }
    void changeMode(PermissionMode value) override { calls.push_back("mode:" + std::string(toText(value))); }
    void resolveApproval(bool allow, ApprovalScope scope) override
    {
        // The scope is written as its integer value, so the cases compare "allow:0", "allow:1" or
        // "deny:0".
        calls.push_back(std::string(allow ? "allow:" : "deny:") + std::to_string(static_cast<int>(scope)));
    }
    void answerQuestion(const std::optional<std::map<std::string, std::string>>& answers) override
    {
        calls.push_back("answer:" + std::to_string(answers ? answers->size() : 0));
    }
    void stop() override { calls.push_back("stop"); }
};

struct SessionMirrorTest : PairedDevices {
    std::shared_ptr<FakeSession> session = std::make_shared<FakeSession>();
    // The mirror gets the title "T", the project "proj", the current model "m" and a model list
    // offering only "m1". The notice title "T · proj" and the `SetModel` cases depend on these
    // values.
    SessionMirror mirror { session, "S1", [] { return std::string("T"); }, "proj", [] { return std::string("m"); },
        std::make_shared<SessionPublisher>(mac, macAPI, "S1", SessionCursor {}, RecordDirection::fromMac),
        [] { return std::vector<SyncModelChoice> { { "m1", "M1" } }; } };

    std::vector<SyncEventPayload> published(ReaderCursor& cursor)
    {
        auto feed = SessionReader(phone, service.api()).catchUp("S1", cursor, 0);
        cursor = feed.cursor;
        return feed.payloads;
    }

    void row(std::string text, bool streaming = false)
    {
        session->rows.push_back({ TranscriptItem::Assistant { UUID::random(), std::move(text), streaming } });
        // Each new row bumps the revision, so the next `sync` publishes it.
        ++*session->revision;
    }
};

} // namespace

TEST_F(SessionMirrorTest, PublishesASnapshotThenOnlyWhatChanged)
{
    ReaderCursor cursor;
    // With no rows yet, the first sync publishes one snapshot with no upserts but with a state.
    mirror.sync();
    auto payloads = published(cursor);
    ASSERT_EQ(payloads.size(), 1u);
    EXPECT_EQ(payloads[0].snapshot, true);
    EXPECT_TRUE(payloads[0].upserts.empty());
    ASSERT_TRUE(payloads[0].state);

    mirror.sync(); // same revision: nothing
    EXPECT_TRUE(published(cursor).empty());

    row("a", true);
    row("b");
    mirror.sync();
    // Two new rows arrive as two upserts in one payload.
    EXPECT_EQ(published(cursor)[0].upserts.size(), 2u);

    // The row is edited in place, so only that row is sent again.
    std::get<TranscriptItem::Assistant>(session->rows[0].value).text = "ab";
    ++*session->revision;
    mirror.sync();
    payloads = published(cursor);
    ASSERT_EQ(payloads.size(), 1u);
    ASSERT_EQ(payloads[0].upserts.size(), 1u);
    EXPECT_EQ(payloads[0].upserts[0].text, "ab");

    // Only the state changed: no items, the approval, and the meta says so.
    session->approval = ApprovalRequest::make(UUID::random(), "Bash", std::string("ls"), "porque", false);
    ++*session->revision;
    mirror.sync();
    payloads = published(cursor);
    ASSERT_EQ(payloads.size(), 1u);
    EXPECT_TRUE(payloads[0].upserts.empty());
    EXPECT_EQ(payloads[0].state->approval->requestID, session->approval->id.upperText());
    // The phone's session list carries the attention flag in the meta, not only in the payload
    // state.
    EXPECT_TRUE(SessionReader(phone, service.api()).sessions()[0].meta.needsAttention);

    // A removed row makes the next publish a snapshot of everything.
    session->rows.erase(session->rows.begin());
    ++*session->revision;
    mirror.sync();
    payloads = published(cursor);
    ASSERT_EQ(payloads.size(), 1u);
    EXPECT_EQ(payloads[0].snapshot, true);
    EXPECT_EQ(payloads[0].upserts.size(), 1u);
}

TEST_F(SessionMirrorTest, AFailedPublishIsSentAgainWhole)
{
    ReaderCursor cursor;
    mirror.sync();
    published(cursor);
    row("x");
    // The gate throws on "addEvents", so the publish fails and `sync` passes the `SyncAPIError`
    // on.
    macAPI->setGate([](const char* operation) {
        if (std::string_view(operation) == "addEvents")
            throw SyncAPIError::server(500, "internal", "falhou");
    });
    EXPECT_THROW(mirror.sync(), SyncAPIError);
    macAPI->setGate({});
    // The failed publish was never recorded, so this sync sends row "x" again.
    mirror.sync();
    const auto payloads = published(cursor);
    ASSERT_EQ(payloads.size(), 1u);
    ASSERT_EQ(payloads[0].upserts.size(), 1u);
    EXPECT_EQ(payloads[0].upserts[0].text, "x");
}

TEST_F(SessionMirrorTest, CommandsActOnlyOnWhatIsPendingAndWhatTheDesktopAllows)
{
    session->approval = ApprovalRequest::make(UUID::random(), "Bash", std::string("ls"), "porque", false);
    session->question = QuestionRequest { UUID::random(), {} };
    session->running = true;
    // Commands carry request ids in upper-case text, so these are the ids that match.
    const std::string approval = session->approval->id.upperText();
    const std::string question = session->question->id.upperText();
    using A = CommandAction;
    struct Case {
        A::Case action;
        std::vector<std::string> calls;
    };
    // The fake turn started at 1.5 s, whose turn id is "1500", so `Stop` with no id or with "1499"
    // does nothing. "Plan" differs from "plan" only in case and is refused; "dontAsk" and
    // "bypassPermissions" are refused too. `NewSession` calls nothing on the session.
    const Case cases[] = {
        { A::Approve { "OTHER", false }, {} },
        { A::Approve { approval, false }, { "allow:0" } },
        // "Always" from the phone is never a lasting rule: this session at most.
        { A::Approve { approval, true }, { "allow:1" } },
        { A::Deny { approval }, { "deny:0" } },
        { A::Answer { "OTHER", std::nullopt }, {} },
        { A::Answer { question, std::map<std::string, std::string> { { "q", "a" } } }, { "answer:1" } },
        { A::Stop {}, {} },
        { A::Stop { "1499" }, {} },
        { A::Stop { "1500" }, { "stop" } },
        { A::SetMode { "dontAsk" }, {} },
        { A::SetMode { "bypassPermissions" }, {} },
        { A::SetMode { "Plan" }, {} },
        { A::SetMode { "plan" }, { "mode:plan" } },
        // Only a model this desktop offered.
        { A::SetModel { "unknown-model" }, {} },
        { A::SetModel { "m1" }, { "model:m1" } },
        { A::NewSession { "/p", "x" }, {} },
        { A::Send { "oi" }, { "submit:oi" } },
    };
    for (const auto& c : cases) {
        session->calls.clear();
        // `calls` is cleared before each action is applied alone, so the expected list is exactly
        // that action's effect.
        mirror.apply({ c.action });
        EXPECT_EQ(session->calls, c.calls) << SyncJSON::encode(CommandAction { c.action }.json());
    }
}

TEST_F(SessionMirrorTest, NoticesComeOncePerNewWaitAndAtTheEndOfATurn)
{
    session->approval = ApprovalRequest::make(UUID::random(), "Bash", std::string("ls"), "porque", false);
    session->running = true;
    // An approval already pending when the mirror was made is not a new wait, so neither call
    // gives a notice.
    EXPECT_FALSE(mirror.notice()); // already waiting when attached
    EXPECT_FALSE(mirror.notice());
    // A request with another id is a new wait and gives one attention notice.
    session->approval = ApprovalRequest::make(UUID::random(), "Write", std::nullopt, "novo arquivo", false);
    const auto attention = mirror.notice();
    ASSERT_TRUE(attention);
    EXPECT_EQ(attention->kind, SyncNotice::Kind::attention);
    EXPECT_EQ(attention->title, "T · proj");
    // The body is "Aprovar ", the tool name, ": " and the reason.
    EXPECT_EQ(attention->body, "Aprovar Write: novo arquivo");
    EXPECT_EQ(attention->sessionID, "S1");

    session->approval.reset();
    session->running = false;
    session->rows.push_back({ TranscriptItem::Assistant { UUID::random(), std::string(300, 'r'), false } });
    // The turn ended with no pending request, so the notice is "finished", and its body is the
    // first 240 of the 300 characters.
    const auto finished = mirror.notice();
    ASSERT_TRUE(finished);
    EXPECT_EQ(finished->kind, SyncNotice::Kind::finished);
    EXPECT_EQ(finished->body, std::string(240, 'r'));

    session->rows.clear();
    session->running = true;
    // A running turn with nothing pending gives no notice.
    EXPECT_FALSE(mirror.notice());
    session->running = false;
    // With no rows to quote, the finished notice falls back to a fixed text.
    EXPECT_EQ(mirror.notice()->body, "Turno terminado.");
    // 1.5 seconds gives "1500", the id the `Stop` cases test against.
    EXPECT_EQ(SessionMirror::turnID(Date::fromUnixSeconds(1.5)), "1500");
}

} // namespace zephra
