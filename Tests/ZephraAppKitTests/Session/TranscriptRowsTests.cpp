// The transcript rows model: keyed rows with row-level changes, and the data
// a row view reads, kept as one fixture per row kind for the view snapshots
// (ZEPHRA_UPDATE_FIXTURES=1 rewrites them).
#include "ZephraAppKit/Session/TranscriptRows.h"

#include "ZephraAppKit/Session/LiveAnswer.h"

#include <QAccessible>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

namespace zephra {
namespace {

// Builds a fixed, parseable UUID whose last digit is n. n must be a single digit so the last group
// keeps twelve hex digits, because the dereference assumes the parse succeeds.
UUID fixedID(int n)
{
    return *UUID::parse("00000000-0000-4000-8000-00000000000" + std::to_string(n));
}

// User rows are keyed by their id's upper-case text, which is why the tests look them up with
// fixedID(n).upperText().
TranscriptItem user(int n, std::string text) { return { TranscriptItem::User { fixedID(n), std::move(text) } }; }

// Rows are keyed by a different id for each kind: tool calls and media cards by their own string
// id, user rows by UUID text.
TEST(TranscriptRows, KeysRowsByIDAcrossInsertions)
{
    TranscriptRows rows;
    QSignalSpy inserted(&rows, &QAbstractItemModel::rowsInserted);
    QSignalSpy changed(&rows, &QAbstractItemModel::dataChanged);
    rows.append(user(1, "a"));
    ToolCallItem read;
    read.id = "toolu_1";
    read.name = "Read";
    rows.append(TranscriptItem { read });
    rows.append(user(2, "b"));
    // Inserting at row 2 pushes user b from row 2 to row 3, so the keys must follow the shift: a
    // at 0, toolu_1 at 1, the media card at 2, b at 3.
    rows.insert(2, TranscriptItem { MediaCardItem { "toolu_1:media", "mcp__s__generate_image", {}, false } });
    // One rowsInserted per append or insert.
    EXPECT_EQ(inserted.count(), 4);
    EXPECT_EQ(rows.rowOf("toolu_1"), 1);
    EXPECT_EQ(rows.rowOf("toolu_1:media"), 2);
    EXPECT_EQ(rows.rowOf(fixedID(2).upperText()), 3);
    EXPECT_EQ(rows.rowOf("missing"), -1);

    // Edits inside a batch are held back until endBatch. Here rows 1 and 3 come as one dataChanged
    // that spans 1 to 3, untouched row 2 included.
    rows.beginBatch();
    rows.edit(1, [](TranscriptItem& item) { std::get<ToolCallItem>(item.value).status = ToolCallItem::Status::succeeded; });
    rows.edit(3, [](TranscriptItem& item) { std::get<TranscriptItem::User>(item.value).text = "c"; });
    EXPECT_EQ(changed.count(), 0) << "told once, at the end of the batch";
    rows.endBatch();
    ASSERT_EQ(changed.count(), 1);
    // The arguments of dataChanged are the top-left and bottom-right indexes of the changed range.
    EXPECT_EQ(changed.at(0).at(0).value<QModelIndex>().row(), 1);
    EXPECT_EQ(changed.at(0).at(1).value<QModelIndex>().row(), 3);
    EXPECT_EQ(rows.data(rows.index(3), TranscriptRows::kindRole).toString(), "user");
}

// A view reuses row items by kind, so a row that changes kind must come as a
// new row; one that keeps its kind is changed data. Inside a batch, the rows
// still to be told follow the removal.
TEST(TranscriptRows, AReplacedRowOfAnotherKindIsToldAsANewRow)
{
    ToolCallItem read;
    read.id = "toolu_1";
    read.name = "Read";
    auto notice = [](int n) { return TranscriptItem { TranscriptItem::Notice { fixedID(n), "Cancelado.", NoticeKind::info } }; };
    struct Case {
        const char* what;
        std::size_t at;
        bool sameKind;
        std::vector<std::size_t> editedInBatch; // rows edited before the replace, in one batch
        std::pair<int, int> toldChanged;        // the range told as changed at the end; {-1, -1}: none
    };
    // The rows are user a, tool call, user b. A replacement with the same kind is a data change of
    // its own row. Another kind is a remove and an insert at the same row, which drops a pending
    // edit of that row only. Pending rows at 0 or 2 keep their numbers because the remove and
    // insert leave later rows in place.
    const Case cases[] = {
        { "same kind", 0, true, {}, { 0, 0 } },
        { "another kind", 1, false, {}, { -1, -1 } },
        { "another kind, only that row pending", 1, false, { 1 }, { -1, -1 } },
        { "another kind, rows pending around it", 1, false, { 0, 2 }, { 0, 2 } },
        { "another kind, a row pending after it", 1, false, { 2 }, { 2, 2 } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TranscriptRows rows;
        rows.append(user(1, "a"));
        rows.append(TranscriptItem { read });
        rows.append(user(2, "b"));
        QSignalSpy removed(&rows, &QAbstractItemModel::rowsRemoved);
        QSignalSpy inserted(&rows, &QAbstractItemModel::rowsInserted);
        QSignalSpy changed(&rows, &QAbstractItemModel::dataChanged);
        rows.beginBatch();
        for (std::size_t row : c.editedInBatch)
            rows.edit(row, [](TranscriptItem&) {});
        rows.replace(c.at, c.sameKind ? user(3, "c") : notice(3));
        rows.endBatch();
        EXPECT_EQ(removed.count(), c.sameKind ? 0 : 1);
        EXPECT_EQ(inserted.count(), c.sameKind ? 0 : 1);
        if (!c.sameKind) {
            // Argument 1 of rowsRemoved and rowsInserted is the first row of the range.
            EXPECT_EQ(removed.at(0).at(1).toInt(), static_cast<int>(c.at));
            EXPECT_EQ(inserted.at(0).at(1).toInt(), static_cast<int>(c.at));
        }
        if (c.toldChanged.first < 0) {
            EXPECT_EQ(changed.count(), 0);
        } else {
            ASSERT_EQ(changed.count(), 1);
            EXPECT_EQ(changed.at(0).at(0).value<QModelIndex>().row(), c.toldChanged.first);
            EXPECT_EQ(changed.at(0).at(1).value<QModelIndex>().row(), c.toldChanged.second);
        }
        // The new row answers to its own key at the old position, the row after it keeps its key,
        // and the count stays at three.
        EXPECT_EQ(rows.rowOf(fixedID(3).upperText()), static_cast<int>(c.at));
        EXPECT_EQ(rows.rowOf(fixedID(2).upperText()), 2);
        EXPECT_EQ(rows.items().size(), 3u);
    }
}

// The last row's values a view follows, read back after each step of a
// session's life; each is told only when it changed.
TEST(TranscriptRows, TheLastRowsValuesFollowInsertsEditsReplacesAndResets)
{
    TranscriptRows rows;
    QSignalSpy kindTold(&rows, &TranscriptRows::lastKindChanged);
    QSignalSpy lengthTold(&rows, &TranscriptRows::lastTextLengthChanged);
    QSignalSpy answerTold(&rows, &TranscriptRows::lastAnswerChanged);
    // streaming defaults to true because most steps follow an answer as it grows.
    auto answer = [](int n, std::string text, bool streaming = true) {
        return TranscriptItem { TranscriptItem::Assistant { fixedID(n), std::move(text), streaming } };
    };
    // Edits the current last row, which must be an assistant row, or std::get throws.
    auto grow = [&](std::string more) {
        rows.edit(rows.items().size() - 1,
            [&](TranscriptItem& item) { std::get<TranscriptItem::Assistant>(item.value).text += more; });
    };
    ToolCallItem read;
    read.id = "toolu_1";
    read.name = "Read";
    struct Step {
        const char* what;
        std::function<void()> change;
        QString kind;
        int length; // bytes
        QString answer;
        int kindTold, lengthTold, answerTold;
    };
    // Lengths are UTF-8 bytes: "Olá" is 4 because á takes two, and "Olá mundo" is 10. Each count
    // is the number of signals in that step. A row that is not an answer leaves lastAnswer empty,
    // so a notice after a tool call does not signal a change of answer.
    const Step steps[] = {
        { "a message", [&] { rows.append(user(1, "abc")); }, "user", 3, "", 1, 1, 0 },
        { "an answer begins", [&] { rows.append(answer(2, "Olá")); }, "assistant", 4, "Olá", 1, 1, 1 },
        { "it grows", [&] { grow(" mundo"); }, "assistant", 10, "Olá mundo", 0, 1, 1 },
        { "it closes", [&] {
             rows.edit(1, [](TranscriptItem& item) { std::get<TranscriptItem::Assistant>(item.value).isStreaming = false; });
         }, "assistant", 10, "Olá mundo", 0, 0, 0 },
        { "a row comes before it", [&] { rows.insert(1, TranscriptItem { read }); }, "assistant", 10, "Olá mundo", 0, 0, 0 },
        { "an earlier row changes", [&] { rows.replace(0, user(1, "abcdef")); }, "assistant", 10, "Olá mundo", 0, 0, 0 },
        { "a tool call follows", [&] {
             auto call = read;
             call.id = "toolu_2";
             rows.append(TranscriptItem { call });
         }, "toolCall", 0, "", 1, 1, 1 },
        { "the last row is replaced", [&] {
             rows.replace(3, TranscriptItem { TranscriptItem::Notice { fixedID(3), "Cancelado.", NoticeKind::info } });
         }, "notice", 10, "", 1, 1, 0 },
        { "a batch adds and grows an answer", [&] {
             rows.beginBatch();
             rows.append(answer(4, "a"));
             grow("b");
             grow("c");
             // Until endBatch, the last row still reads as the notice from the step before.
             EXPECT_EQ(rows.lastKind(), "notice") << "told at the end of the batch";
             rows.endBatch();
         }, "assistant", 3, "abc", 1, 1, 1 },
        { "a loaded history of the same length", [&] { rows.reset({ user(5, "x"), answer(6, "xyz", false) }); },
            "assistant", 3, "xyz", 0, 0, 1 },
        { "a rewind to a message", [&] { rows.reset({ user(5, "x") }); }, "user", 1, "", 1, 1, 1 },
        { "no rows", [&] { rows.reset({}); }, "", 0, "", 1, 1, 0 },
    };
    for (const auto& step : steps) {
        // Each step counts only its own signals.
        kindTold.clear();
        lengthTold.clear();
        answerTold.clear();
        step.change();
        EXPECT_EQ(rows.lastKind(), step.kind) << step.what;
        EXPECT_EQ(rows.lastTextLength(), step.length) << step.what;
        EXPECT_EQ(rows.lastAnswer(), step.answer) << step.what;
        EXPECT_EQ(kindTold.count(), step.kindTold) << step.what;
        EXPECT_EQ(lengthTold.count(), step.lengthTold) << step.what;
        EXPECT_EQ(answerTold.count(), step.answerTold) << step.what;
    }
}

// The answer that streams is a live row: its text and label reach the views
// through its live answer, never as a change of the row, and a row that
// stops being live reads as text again.
TEST(TranscriptRows, AStreamingAnswerGrowsThroughItsLiveAnswer)
{
    TranscriptRows rows;
    QSignalSpy changed(&rows, &QAbstractItemModel::dataChanged);
    auto answer = [](int n, std::string text, bool streaming = true) {
        return TranscriptItem { TranscriptItem::Assistant { fixedID(n), std::move(text), streaming } };
    };
    auto edit = [&](std::size_t row, std::function<void(TranscriptItem::Assistant&)> change) {
        rows.edit(row, [&](TranscriptItem& item) { change(std::get<TranscriptItem::Assistant>(item.value)); });
    };
    // Reads the whole map a row view gets from rowRole.
    auto rowAt = [&](int row) { return rows.data(rows.index(row), TranscriptRows::rowRole).toMap(); };
    // The live row's text as its view draws it.
    auto liveText = [&] {
        const auto* live = rows.liveAnswer();
        return live ? live->blockModel().text() : QString("none");
    };
    struct Step {
        const char* what;
        std::function<void()> change;
        int liveRow;
        QString liveText;
        std::vector<int> told; // rows told as changed
    };
    // told lists the rows that get a dataChanged. Text growing in the live row never produces one.
    // A row is signalled when it stops streaming, and again when a newer answer takes over as the
    // live one. Replacing the live row by another kind is a remove and an insert, so it signals
    // nothing.
    const Step steps[] = {
        { "a message", [&] { rows.append(user(1, "oi")); }, -1, "none", {} },
        { "an answer begins", [&] { rows.append(answer(2, "Olá")); }, 1, "Olá", {} },
        { "it grows in a batch", [&] {
             rows.beginBatch();
             edit(1, [](auto& a) { a.text += " mundo"; });
             // The next-steps tag is appended, yet the drawn text is still "Olá mundo", so the tag
             // is not part of the live answer's text.
             edit(1, [](auto& a) { a.text += "\n\n<next-steps>a | b</next-steps>"; });
             EXPECT_EQ(liveText(), "Olá") << "shown at the end of the batch";
             rows.endBatch();
         }, 1, "Olá mundo", {} },
        { "it stops streaming", [&] { edit(1, [](auto& a) { a.isStreaming = false; }); }, 1, "Olá mundo", { 1 } },
        { "a tool call, then another answer", [&] {
             ToolCallItem read;
             read.id = "toolu_1";
             rows.append(TranscriptItem { read });
             rows.append(answer(3, "Feito"));
         }, 3, "Feito", { 1 } },
        { "the live row is replaced by a notice", [&] {
             rows.replace(3, TranscriptItem { TranscriptItem::Notice { fixedID(4), "Cancelado.", NoticeKind::info } });
         }, -1, "none", {} },
        { "an answer turns streaming again", [&] {
             // A non-streaming answer put in by replace is not live until an edit turns streaming
             // on; that edit signals its row.
             rows.replace(3, answer(5, "x", false));
             edit(3, [](auto& a) { a.isStreaming = true; });
         }, 3, "x", { 3 } },
        { "a loaded history", [&] { rows.reset({ user(6, "y"), answer(7, "z", false) }); }, -1, "none", {} },
    };
    for (const auto& step : steps) {
        changed.clear();
        step.change();
        EXPECT_EQ(rows.liveRow(), step.liveRow) << step.what;
        EXPECT_EQ(liveText(), step.liveText) << step.what;
        // Turns each signalled range into its row numbers, so two ranges or one wider range
        // compare the same way.
        std::vector<int> told;
        for (const auto& signal : changed)
            for (int row = signal.at(0).value<QModelIndex>().row(); row <= signal.at(1).value<QModelIndex>().row(); ++row)
                told.push_back(row);
        EXPECT_EQ(told, step.told) << step.what;
        // Only the live row reads its text from its live answer.
        for (int row = 0; row < rows.rowCount(); ++row) {
            auto data = rowAt(row);
            bool live = row == rows.liveRow();
            EXPECT_EQ(data.contains("live"), live) << step.what << " row " << row;
            if (data.value("kind") == "assistant")
                EXPECT_EQ(data.contains("text"), !live) << step.what << " row " << row;
            EXPECT_EQ(data.contains("accessibilityLabel"), !live) << step.what << " row " << row;
        }
    }
}

// A live answer's label is made when read; it is told at every change only
// while a screen reader listens, and when one starts to.
TEST(TranscriptRows, ALiveAnswersLabelIsToldWhenSomeoneListens)
{
    // The whole story runs once with no screen reader and once with one, each on a fresh model.
    for (bool listening : { false, true }) {
        TranscriptRows rows;
        rows.append(TranscriptItem { TranscriptItem::Assistant { fixedID(1), "a", true } });
        const auto* live = rows.liveAnswer();
        ASSERT_NE(live, nullptr);
        QSignalSpy told(live, &LiveAnswer::accessibilityLabelChanged);
        // When a screen reader starts, the current label is signalled at once. Turning it off
        // signals nothing.
        QAccessible::setActive(listening);
        EXPECT_EQ(told.count(), listening ? 1 : 0);
        for (const char* more : { "b", "c" })
            rows.edit(0, [&](TranscriptItem& item) { std::get<TranscriptItem::Assistant>(item.value).text += more; });
        // While listening, each of the two growths signals once, on top of the one from
        // activation: 3.
        EXPECT_EQ(told.count(), listening ? 3 : 0);
        EXPECT_EQ(live->accessibilityLabel(), "Assistente, ainda escrevendo: abc");
        rows.edit(0, [](TranscriptItem& item) { std::get<TranscriptItem::Assistant>(item.value).isStreaming = false; });
        // The end of streaming is signalled whether or not anyone listens, giving 1 without a
        // listener and 4 with one.
        EXPECT_EQ(told.count(), listening ? 4 : 1);
        EXPECT_EQ(live->accessibilityLabel(), "Assistente: abc");
        QAccessible::setActive(!listening);
        // Starting the reader afterwards signals once more without listening (1 to 2). Stopping it
        // changes nothing (still 4).
        EXPECT_EQ(told.count(), listening ? 4 : 2) << "a screen reader that starts hears the label as it is";
    }
    // Accessibility being active is global state, so it is switched off to leave later tests as
    // they began.
    QAccessible::setActive(false);
}

// state becomes the fixture's file name, so each one must be unique.
struct Sample {
    const char* state;
    TranscriptItem item;
};

std::vector<Sample> samples()
{
    // A fixed start time keeps the times in the fixtures the same from run to run.
    Date start = Date::fromSecondsSinceReferenceDate(787000000);
    auto call = [&](std::string id, std::string name, std::string summary, ToolCallItem::Status status) {
        ToolCallItem item;
        item.id = std::move(id);
        item.name = std::move(name);
        item.summary = std::move(summary);
        item.status = status;
        item.startedAt = start;
        return item;
    };
    auto edit = call("toolu_edit", "Edit", "Sources/main.cpp", ToolCallItem::Status::succeeded);
    edit.output = "The file Sources/main.cpp has been updated.";
    edit.change = FileChange { FileChange::Edit { "Sources/main.cpp",
        { DiffLine { DiffLine::Kind::context, "int main()" }, DiffLine { DiffLine::Kind::removed, "    return 1;" },
            DiffLine { DiffLine::Kind::added, "    return 0;" } } } };
    auto write = call("toolu_write", "Write", "notes/todo.md", ToolCallItem::Status::running);
    write.change = FileChange { FileChange::Write { "notes/todo.md", 3, { "# A fazer", "", "- testes" } } };
    auto bash = call("toolu_bash", "Bash", "npm test", ToolCallItem::Status::failed);
    bash.output = "Interrompido antes de terminar.";
    bash.command = "npm test";
    // One job is done, with an image URL. The other has only its id, which leaves the rest at its
    // defaults.
    MediaCardItem media { "toolu_media:media", "mcp__studio__generate_image",
        { MediaJob { "3f2504e0-4f89-41d3-9a0c-0305e82c3301", MediaJob::Status::done,
              URL::parse("https://cdn.example.com/a.png"), MediaJob::Kind::image },
            MediaJob { "3f2504e0-4f89-41d3-9a0c-0305e82c3302" } },
        false };
    // Covers each row kind at least once, and the user, thinking and tool kinds in more than one
    // state.
    return {
        { "user", user(1, "Corrija o teste que falha em main.cpp") },
        { "user-attachments", user(7, "Compare as duas telas\n\n@/home/ana/tela.png @\"/home/ana/Meus docs/notas.md\"") },
        { "user-attachments-only", user(8, "@/home/ana/projeto") },
        { "assistant-streaming", { TranscriptItem::Assistant { fixedID(2), "Vou olhar o **teste** primeiro.", true } } },
        { "thinking-ended", { ThinkingItem { fixedID(3), "O teste espera 0; main devolve 1.", start, start.adding(4) } } },
        { "thinking-open", { ThinkingItem { fixedID(4), "Lendo o arquivo…", start } } },
        { "tool-edit", { edit } },
        { "tool-write-running", { write } },
        { "tool-bash-failed", { bash } },
        { "notice-info", { TranscriptItem::Notice { fixedID(5), "Cancelado.", NoticeKind::info } } },
        { "notice-error", { TranscriptItem::Notice { fixedID(6), "Erro: rede fora do ar", NoticeKind::error } } },
        { "media", { media } },
    };
}

// The transcript view showing the one row, as its session's `rows` hold it.
QJsonObject fixture(const TranscriptItem& item)
{
    QJsonObject session;
    // The session holds exactly the one row's data, as a view would get it from rowData, with the
    // other session fields fixed.
    session["rows"] = QJsonArray { QJsonObject::fromVariantMap(TranscriptRows::rowData(item)) };
    session["isRunning"] = false;
    session["modelName"] = "claude-sonnet-4-5";
    QJsonObject properties;
    properties["session"] = session;
    QJsonObject root;
    root["view"] = "TranscriptView";
    root["width"] = 800;
    root["height"] = 320;
    root["properties"] = properties;
    return root;
}

TEST(TranscriptRows, AUserRowShowsItsAttachmentsApartFromItsText)
{
    struct Case {
        const char* prompt;
        QString text;
        QStringList attachments;
    };
    // Attachments are the @-paths on the last paragraph, after a blank line. A quoted path may
    // hold spaces and loses its quotes. A prompt made only of attachments has empty text.
    const Case cases[] = {
        { "Só texto", "Só texto", {} },
        { "Veja\n\n@/a/b.png @\"/c d/e.txt\"", "Veja", { "/a/b.png", "/c d/e.txt" } },
        { "@/only/this", "", { "/only/this" } },
        // A mention inside the text is the user's words, not an attachment.
        { "Leia @/a/b.png agora", "Leia @/a/b.png agora", {} },
    };
    for (const auto& test : cases) {
        // rowData works on a single item, without a model.
        auto row = TranscriptRows::rowData(user(1, test.prompt));
        EXPECT_EQ(row["kind"].toString(), "user") << test.prompt;
        EXPECT_EQ(row["text"].toString(), test.text) << test.prompt;
        EXPECT_EQ(row["attachments"].toStringList(), test.attachments) << test.prompt;
    }
}

TEST(TranscriptRows, RowDataOfEveryKindMatchesItsFixture)
{
    auto folder = std::filesystem::path(ZEPHRA_SOURCE_DIR) / "Sources/ZephraOne/Fixtures/TranscriptRows";
    // Any value of the variable turns on rewriting, even an empty one.
    bool update = qEnvironmentVariableIsSet("ZEPHRA_UPDATE_FIXTURES");
    for (const auto& sample : samples()) {
        auto expected = fixture(sample.item);
        QFile file(QString::fromStdString((folder / (std::string(sample.state) + ".json")).string()));
        // Rewriting replaces each file and skips the comparison, so a run with the variable set
        // always passes these checks.
        if (update) {
            std::filesystem::create_directories(folder);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(QJsonDocument(expected).toJson(QJsonDocument::Indented));
            continue;
        }
        // A missing fixture fails here, naming its state.
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << sample.state;
        // The comparison is between parsed JSON objects, so the file's indentation and key order
        // do not matter.
        EXPECT_EQ(QJsonDocument::fromJson(file.readAll()).object(), expected) << sample.state;
    }
}

} // namespace
} // namespace zephra
