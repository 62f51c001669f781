// The Markdown blocks of one text as a list a view keeps: a growing text
// tells only the blocks and lines that changed, and the rows always equal the
// blocks a fresh rendering of the text gives.
#include "ZephraAppKit/Transcript/MarkdownBlockModel.h"

#include "ZephraAppKit/Transcript/RenderedMarkdown.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

namespace zephra {
namespace {

// The rows as the views read them: blockData and, for a text block, the
// lines of its line rows.
QVariantList shown(const MarkdownBlockModel& model)
{
    QVariantList result;
    for (int i = 0; i < model.rowCount(); ++i) {
        QVariantMap block = model.data(model.index(i), MarkdownBlockModel::blockRole).toMap();
        auto* lines = qobject_cast<QAbstractItemModel*>(model.data(model.index(i), MarkdownBlockModel::linesRole).value<QObject*>());
        if (block.value("kind") == "text") {
            EXPECT_NE(lines, nullptr);
            QVariantList values;
            for (int k = 0; lines && k < lines->rowCount(); ++k)
                values.push_back(lines->data(lines->index(k, 0), Qt::UserRole));
            block.insert("lines", values);
        } else {
            EXPECT_EQ(lines, nullptr);
        }
        result.push_back(block);
    }
    return result;
}

TEST(MarkdownBlockModel, RowsFollowEveryPrefixOfAStreamedAnswer)
{
    const std::vector<std::string> answers = {
        "# Plano\n\nLer **o arquivo** e `rodar`:\n- um\n- dois\n\n```bash\nls -la\necho fim\n```\n"
        "| a | b |\n|---|---|\n| 1 | 2 |\n\nfim.",
        // Paragraphs, blank lines of spaces, a table right after a blank
        // line and right before one, nested items, three line breaks.
        "um\ndois\n\n| x | y |\n|:-|-:|\n| 1 | 2 |\n\n  - a\n    1. b\n  \n> dito\n\n\n---\ntrês **quatro**",
    };
    MarkdownBlockModel model;
    model.setStreaming(true);
    for (const auto& answer : answers) {
        for (std::size_t end = 0; end <= answer.size(); ++end) {
            QString text = QString::fromStdString(answer.substr(0, end));
            model.setText(text);
            ASSERT_EQ(shown(model), RenderedMarkdown::of(text, true)) << answer.substr(0, end);
            ASSERT_EQ(model.blocks(), RenderedMarkdown::of(text, true)) << answer.substr(0, end);
        }
    }
    // A text that does not extend the last one starts over.
    model.setText("```sh\nls");
    EXPECT_EQ(shown(model), RenderedMarkdown::of("```sh\nls", true));
    model.setText("");
    EXPECT_EQ(model.rowCount(), 0);
}

TEST(MarkdownBlockModel, AGrowingTailTellsOnlyWhatChanged)
{
    // Prose between fences is one block; its paragraphs and items are lines.
    MarkdownBlockModel model;
    model.setStreaming(true);
    model.setText("```\ncode\n```\nfirst paragraph\n\nsecond");
    ASSERT_EQ(model.rowCount(), 2);
    EXPECT_EQ(model.data(model.index(0), MarkdownBlockModel::linesRole).value<QObject*>(), nullptr);
    auto* tailLines = qobject_cast<QAbstractItemModel*>(model.data(model.index(1), MarkdownBlockModel::linesRole).value<QObject*>());
    ASSERT_NE(tailLines, nullptr);
    ASSERT_EQ(tailLines->rowCount(), 2);

    QSignalSpy blocksChanged(&model, &QAbstractItemModel::dataChanged);
    QSignalSpy blocksInserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy blocksRemoved(&model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy linesChanged(tailLines, &QAbstractItemModel::dataChanged);
    QSignalSpy linesInserted(tailLines, &QAbstractItemModel::rowsInserted);
    QSignalSpy linesRemoved(tailLines, &QAbstractItemModel::rowsRemoved);

    // A word more: the last line changes in place, the one before stays.
    model.setText("```\ncode\n```\nfirst paragraph\n\nsecond **word**");
    EXPECT_EQ(blocksChanged.count(), 0);
    ASSERT_EQ(linesChanged.count(), 1);
    EXPECT_EQ(linesChanged.at(0).at(0).value<QModelIndex>().row(), 1);
    EXPECT_EQ(linesChanged.at(0).at(1).value<QModelIndex>().row(), 1);
    EXPECT_EQ(tailLines->data(tailLines->index(1, 0), Qt::UserRole).toMap().value("html"), "second <b>word</b>");

    // A list item more: one line row is added after the lines that stay.
    model.setText("```\ncode\n```\nfirst paragraph\n\nsecond **word**\n- item");
    EXPECT_EQ(linesInserted.count(), 1);
    EXPECT_EQ(linesChanged.count(), 1);
    EXPECT_EQ(linesRemoved.count(), 0);

    // A new block: one row inserted at the end, the others untouched.
    model.setText("```\ncode\n```\nfirst paragraph\n\nsecond **word**\n- item\n```py\nx");
    EXPECT_EQ(blocksInserted.count(), 1);
    EXPECT_EQ(blocksChanged.count(), 0);
    EXPECT_EQ(blocksRemoved.count(), 0);
    EXPECT_EQ(model.data(model.index(1), MarkdownBlockModel::linesRole).value<QObject*>(), tailLines);
    EXPECT_EQ(linesChanged.count(), 1);

    // The code block grows and closes: its row changes in place.
    model.setText("```\ncode\n```\nfirst paragraph\n\nsecond **word**\n- item\n```py\nx = 1\n```");
    ASSERT_EQ(blocksChanged.count(), 1);
    EXPECT_EQ(blocksChanged.at(0).at(0).value<QModelIndex>().row(), 2);
    EXPECT_EQ(blocksChanged.at(0).at(1).value<QModelIndex>().row(), 2);
    auto code = model.data(model.index(2), MarkdownBlockModel::blockRole).toMap();
    EXPECT_EQ(code.value("body"), "x = 1");
    EXPECT_TRUE(code.value("isComplete").toBool());
}

TEST(MarkdownBlockModel, ABlockThatChangesKindChangesItsRow)
{
    // While a fence arrives, the tail is prose ("``"), then code ("```"): the
    // row is told in place and its line rows go.
    MarkdownBlockModel model;
    model.setStreaming(true);
    model.setText("```\na\n```\n``");
    ASSERT_EQ(model.rowCount(), 2);
    ASSERT_NE(model.data(model.index(1), MarkdownBlockModel::linesRole).value<QObject*>(), nullptr);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    model.setText("```\na\n```\n```");
    EXPECT_EQ(shown(model), RenderedMarkdown::of("```\na\n```\n```", true));
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.at(0).at(0).value<QModelIndex>().row(), 1);
    EXPECT_EQ(inserted.count(), 0);
    EXPECT_EQ(model.data(model.index(1), MarkdownBlockModel::linesRole).value<QObject*>(), nullptr);
}

TEST(MarkdownBlockModel, AFinishedTailIsKeptForTheNextView)
{
    RenderedMarkdown::clearCaches();
    MarkdownBlockModel model;
    model.setStreaming(true);
    model.setText("done\n```\nx\n```\ngrowing **tail**");
    EXPECT_EQ(RenderedMarkdown::cacheSizes().blocks, 1); // "done" only
    model.setStreaming(false);
    EXPECT_EQ(RenderedMarkdown::cacheSizes().blocks, 2);
}

// The line rows of the first block.
QAbstractItemModel* firstLines(const MarkdownBlockModel& model)
{
    return qobject_cast<QAbstractItemModel*>(model.data(model.index(0), MarkdownBlockModel::linesRole).value<QObject*>());
}

QVariant lineRole(QAbstractItemModel* lines, int row, const QByteArray& name)
{
    return lines->data(lines->index(row, 0), lines->roleNames().key(name));
}

TEST(MarkdownBlockModel, ALineWithoutMarkupIsToldAsPlainText)
{
    struct Case {
        const char* source;
        QVariant plain; // null: drawn as styled text
    };
    const std::vector<Case> cases = {
        { "um dois três", QString("um dois três") },
        { "a & b < c > \"d\"", QString("a & b < c > \"d\"") },
        { "&amp;lt; stays as typed", QString("&amp;lt; stays as typed") },
        { "um **dois**", QVariant() },
        { "veja [docs](https://x.test)", QVariant() },
        { "`code`", QVariant() },
        { "um\ndois", QVariant() }, // a line break is markup
    };
    for (const auto& c : cases) {
        MarkdownBlockModel model;
        model.setText(QString::fromUtf8(c.source));
        auto* lines = firstLines(model);
        ASSERT_NE(lines, nullptr) << c.source;
        ASSERT_EQ(lines->rowCount(), 1) << c.source;
        EXPECT_EQ(lineRole(lines, 0, "lineKind"), "paragraph") << c.source;
        auto plain = lineRole(lines, 0, "plainText");
        EXPECT_EQ(plain.isValid(), c.plain.isValid()) << c.source;
        if (c.plain.isValid())
            EXPECT_EQ(plain.toString(), c.plain.toString()) << c.source;
    }
}

TEST(MarkdownBlockModel, ALineThatChangesKindIsMadeAgain)
{
    // A view picks a line's delegate by its kind when the row comes: a line
    // that turns into another kind must come as a new row, not as a change.
    MarkdownBlockModel model;
    model.setStreaming(true);
    model.setText("x\n\n1");
    auto* lines = firstLines(model);
    ASSERT_EQ(lines->rowCount(), 2);
    EXPECT_EQ(lineRole(lines, 1, "lineKind"), "paragraph");
    QSignalSpy changed(lines, &QAbstractItemModel::dataChanged);
    QSignalSpy inserted(lines, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(lines, &QAbstractItemModel::rowsRemoved);
    model.setText("x\n\n1. um");
    ASSERT_EQ(lines->rowCount(), 2);
    EXPECT_EQ(lineRole(lines, 1, "lineKind"), "numbered");
    EXPECT_EQ(removed.count(), 1);
    EXPECT_EQ(inserted.count(), 1);
    EXPECT_EQ(changed.count(), 0);
    // More text of the same kind changes the row in place.
    model.setText("x\n\n1. um dois");
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(inserted.count(), 1);
}

// What a model tells its views as one line per signal: of the blocks, or of
// the line rows of a block (named by the block's row when it is told).
class SignalLog {
public:
    explicit SignalLog(MarkdownBlockModel& model)
        : m_model(model)
    {
        watch(&model, "blocks");
    }
    // Starts listening to line rows made since the last call.
    void follow()
    {
        for (auto* lines : m_model.findChildren<QAbstractItemModel*>(QString(), Qt::FindDirectChildrenOnly)) {
            if (m_watched.insert(lines).second)
                watch(lines, {});
        }
    }
    QStringList take() { return std::exchange(m_entries, {}); }

private:
    QString nameOf(QAbstractItemModel* source) const
    {
        for (int i = 0; i < m_model.rowCount(); ++i) {
            if (m_model.data(m_model.index(i), MarkdownBlockModel::linesRole).value<QObject*>() == source)
                return QString("lines of %1").arg(i);
        }
        return "lines of a block gone";
    }
    void watch(QAbstractItemModel* source, QString fixed)
    {
        auto log = [this, source, fixed](const char* what, int first, int last) {
            m_entries.push_back(QString("%1 %2 %3-%4").arg(fixed.isEmpty() ? nameOf(source) : fixed, what).arg(first).arg(last));
        };
        QObject::connect(source, &QAbstractItemModel::dataChanged, source,
            [log](const QModelIndex& a, const QModelIndex& b) { log("changed", a.row(), b.row()); });
        QObject::connect(source, &QAbstractItemModel::rowsInserted, source,
            [log](const QModelIndex&, int a, int b) { log("inserted", a, b); });
        QObject::connect(source, &QAbstractItemModel::rowsRemoved, source,
            [log](const QModelIndex&, int a, int b) { log("removed", a, b); });
        QObject::connect(source, &QAbstractItemModel::rowsMoved, source,
            [log](const QModelIndex&, int a, int b) { log("moved", a, b); });
    }

    MarkdownBlockModel& m_model;
    std::set<QObject*> m_watched;
    QStringList m_entries;
};

// A streaming model keeps the lines it showed before the growing block's
// last blank line without comparing them again; it must tell exactly what a
// model that compares every line tells (one that is not streaming), at every
// step of each case, a character at a time where a step extends the last.
TEST(MarkdownBlockModel, AStreamingModelTellsWhatAFullComparisonTells)
{
    struct Case {
        const char* what;
        std::vector<const char*> steps;
    };
    const std::vector<Case> cases = {
        { "growth within a line", { "a\n\nb", "a\n\nb **c** d" } },
        { "a new line", { "a\n\nb", "a\n\nb\n- c\n> d\n# e" } },
        { "a block split by a blank line", { "a\n\nb c", "a\n\nb c\n\nd\n\n\ne f\n\n" } },
        { "a fence opening and closing", { "a\n\nb", "a\n\nb\n```sh\nls\n```\nfim\n\nmais" } },
        { "a list turning into a paragraph", { "x\n\n1", "x\n\n1.5 kg\n\n- y\n-- z" } },
        { "a table forming and ending", { "a\n\n| x | y |", "a\n\n| x | y |\n|---|---|\n| 1 | 2 |\n\nfim" } },
        { "a replace shorter than before", { "a\n\nb c\n\nd e\n- f", "a\n\nb" } },
        { "a replace that is not a prefix", { "a\n\nb c\n\nd", "z\n\nb c\n\nd e" } },
        { "a replace of another length", { "a\n\nb\n\nc", "a\n\nb\n\nc\n\nd", "a\n\nb2\n\nc\n\nd e" } },
    };
    for (const auto& c : cases) {
        MarkdownBlockModel streamed;
        streamed.setStreaming(true);
        MarkdownBlockModel compared;
        SignalLog streamedLog(streamed);
        SignalLog comparedLog(compared);
        std::string last;
        for (std::string step : c.steps) {
            std::vector<std::string> texts { step };
            if (!last.empty() && step.size() > last.size() && step.compare(0, last.size(), last) == 0) {
                texts.clear();
                for (std::size_t end = last.size() + 1; end <= step.size(); ++end)
                    texts.push_back(step.substr(0, end));
            }
            for (const auto& text : texts) {
                streamedLog.follow();
                comparedLog.follow();
                streamed.setText(QString::fromStdString(text));
                compared.setText(QString::fromStdString(text));
                ASSERT_EQ(streamedLog.take(), comparedLog.take()) << c.what << ": " << text;
                ASSERT_EQ(shown(streamed), RenderedMarkdown::of(QString::fromStdString(text), true)) << c.what << ": " << text;
            }
            last = step;
        }
    }
}

} // namespace
} // namespace zephra
