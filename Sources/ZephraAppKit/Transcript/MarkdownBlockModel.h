#pragma once

#include "ZephraAppKit/Inspector/KeyedListModel.h"
#include "ZephraTranscriptCore/MarkdownBlocks.h"

#include <QAbstractListModel>
#include <QVariantList>
#include <QVariantMap>

#include <cstdint>
#include <memory>
#include <vector>

namespace zephra {

// The blocks of one Markdown text as a list the views keep their delegates
// for: when the text grows (a streaming answer) or changes, only the blocks
// and lines that differ are told, so a view redraws the tail and not the
// whole answer. Roles: "blockData", the block as `RenderedMarkdown::block`
// gives it without its lines, and "lineRows", a text block's lines as a list
// model of its own (null for a code block) with the roles "lineData" (the
// line), "lineKind" (its kind) and "plainText" (its text when it has no
// markup, else null). GUI thread only.
class MarkdownBlockModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    Q_PROPERTY(bool streaming READ streaming WRITE setStreaming NOTIFY streamingChanged)
    // The blocks as `RenderedMarkdown::of` gives them, lines included; made
    // when read.
    Q_PROPERTY(QVariantList blocks READ blocks NOTIFY blocksChanged)

public:
    enum Role { blockRole = Qt::UserRole, linesRole };

    explicit MarkdownBlockModel(QObject* parent = nullptr);
    ~MarkdownBlockModel() override;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    QString text() const { return m_text; }
    void setText(const QString& text);
    // Set first: a growing tail is not kept in the Markdown caches.
    bool streaming() const { return m_streaming; }
    void setStreaming(bool streaming);
    QVariantList blocks() const;

    // A text block's line, kept by its place in the block.
    struct Line {
        int place = 0;
        QVariantMap value;
        bool operator==(const Line&) const = default;
    };
    using LineRows = KeyedListModel<Line>;

signals:
    void textChanged();
    void streamingChanged();
    void blocksChanged();

private:
    struct Shown {
        MarkdownBlock block;
        QVariantMap data; // without "lines"
        std::unique_ptr<LineRows> lines; // text blocks only
    };
    // The lines of the growing block after the first `kept`, which are
    // the same as when it was last shown.
    struct GrowingLines {
        qsizetype kept = 0;
        QVariantList rest;
    };
    void refresh();
    // Whether the block's own roles changed.
    bool show(std::size_t place, const MarkdownBlock& block, bool growing);
    GrowingLines growingLines(const QString& source, bool sameBlock);

    QString m_text;
    bool m_streaming = false;
    IncrementalMarkdownBlocks m_source;
    std::vector<Shown> m_shown;
    // The growing block: its place, its text when last shown, its text up
    // to its last blank line, and that head's lines.
    std::size_t m_growingPlace = SIZE_MAX;
    QString m_growingSource;
    QString m_finishedHead;
    QVariantList m_finishedLines;
};

} // namespace zephra
