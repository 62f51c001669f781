// The Markdown blocks of one text as a list a view keeps: a growing text
// tells only the blocks and lines that changed, and the rows always equal the
// blocks a fresh rendering of the text gives.
#include "ZephraAppKit/Transcript/MarkdownBlockModel.h"

#include "ZephraAppKit/Transcript/RenderedMarkdown.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <string>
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

} // namespace
} // namespace zephra
