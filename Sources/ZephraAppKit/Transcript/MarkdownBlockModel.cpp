#include "ZephraAppKit/Transcript/MarkdownBlockModel.h"

#include "ZephraAppKit/Transcript/RenderedMarkdown.h"

#include <optional>
#include <string>
#include <utility>

namespace zephra {

namespace {

// A line's text when its styled text holds no markup, entities decoded; null
// otherwise. Such a line is drawn as plain text, which needs no document.
QVariant plainText(const QVariantMap& line)
{
    auto html = line.value("html");
    if (!html.isValid())
        return {};
    QString text = html.toString();
    if (text.contains(QLatin1Char('<')))
        return {};
    if (text.contains(QLatin1Char('&'))) {
        text.replace(QLatin1String("&lt;"), QLatin1String("<"))
            .replace(QLatin1String("&gt;"), QLatin1String(">"))
            .replace(QLatin1String("&quot;"), QLatin1String("\""))
            .replace(QLatin1String("&amp;"), QLatin1String("&"));
    }
    return text;
}

} // namespace

MarkdownBlockModel::MarkdownBlockModel(QObject* parent)
    : QAbstractListModel(parent)
{
}

MarkdownBlockModel::~MarkdownBlockModel() = default;

int MarkdownBlockModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_shown.size());
}

QVariant MarkdownBlockModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() < 0 || static_cast<std::size_t>(index.row()) >= m_shown.size())
        return {};
    const auto& shown = m_shown[static_cast<std::size_t>(index.row())];
    switch (role) {
    case blockRole:
        return shown.data;
    case linesRole:
        return QVariant::fromValue<QObject*>(shown.lines.get());
    default:
        return {};
    }
}

QHash<int, QByteArray> MarkdownBlockModel::roleNames() const
{
    return { { blockRole, "blockData" }, { linesRole, "lineRows" } };
}

void MarkdownBlockModel::setText(const QString& text)
{
    if (text == m_text)
        return;
    m_text = text;
    refresh();
    emit textChanged();
}

void MarkdownBlockModel::setStreaming(bool streaming)
{
    if (streaming == m_streaming)
        return;
    m_streaming = streaming;
    m_growingPlace = SIZE_MAX;
    // The blocks are the same either way; a tail that has stopped growing is
    // worth keeping for the next view of this text.
    if (!streaming && !m_shown.empty())
        RenderedMarkdown::block(m_shown.back().block, false);
    emit streamingChanged();
}

QVariantList MarkdownBlockModel::blocks() const
{
    QVariantList result;
    result.reserve(static_cast<qsizetype>(m_shown.size()));
    for (const auto& shown : m_shown) {
        QVariantMap block = shown.data;
        if (shown.lines) {
            QVariantList lines;
            for (const auto& line : shown.lines->rows())
                lines.push_back(line.value);
            block.insert("lines", lines);
        }
        result.push_back(block);
    }
    return result;
}

void MarkdownBlockModel::refresh()
{
    QByteArray utf8 = m_text.toUtf8();
    m_source.update(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
    const auto& next = m_source.blocks();
    std::size_t kept = std::min(m_shown.size(), next.size());
    std::size_t same = 0;
    while (same < kept && m_shown[same].block == next[same])
        ++same;
    // Blocks in place that changed (while streaming, the last one). A text
    // block whose lines alone changed tells it through its line rows.
    std::optional<std::pair<std::size_t, std::size_t>> changed;
    for (std::size_t i = same; i < kept; ++i) {
        if (show(i, next[i], m_streaming && i + 1 == next.size()))
            changed = std::pair(changed ? changed->first : i, i);
    }
    if (changed)
        emit dataChanged(index(static_cast<int>(changed->first)), index(static_cast<int>(changed->second)));
    if (next.size() > m_shown.size()) {
        beginInsertRows({}, static_cast<int>(m_shown.size()), static_cast<int>(next.size() - 1));
        for (std::size_t i = m_shown.size(); i < next.size(); ++i) {
            m_shown.emplace_back();
            show(i, next[i], m_streaming && i + 1 == next.size());
        }
        endInsertRows();
    } else if (next.size() < m_shown.size()) {
        beginRemoveRows({}, static_cast<int>(next.size()), static_cast<int>(m_shown.size() - 1));
        m_shown.erase(m_shown.begin() + static_cast<std::ptrdiff_t>(next.size()), m_shown.end());
        endRemoveRows();
    }
    if (same < kept || next.size() != kept)
        emit blocksChanged();
}

bool MarkdownBlockModel::show(std::size_t place, const MarkdownBlock& block, bool growing)
{
    auto& shown = m_shown[place];
    shown.block = block;
    QVariantMap data;
    GrowingLines lines;
    const auto* text = std::get_if<MarkdownBlock::Text>(&block.value);
    if (text && growing) {
        data.insert("kind", "text");
        // Line rows made anew hold nothing to keep.
        lines = growingLines(QString::fromStdString(text->text), shown.lines && place == m_growingPlace);
        m_growingPlace = place;
    } else {
        if (place == m_growingPlace)
            m_growingPlace = SIZE_MAX;
        data = RenderedMarkdown::block(block, growing);
        lines.rest = data.take("lines").toList();
    }
    bool changed = data != shown.data;
    shown.data = std::move(data);
    if (!text) {
        changed = changed || shown.lines;
        shown.lines.reset();
        return changed;
    }
    std::vector<Line> rows;
    rows.reserve(static_cast<std::size_t>(lines.rest.size()));
    for (qsizetype i = 0; i < lines.rest.size(); ++i)
        rows.push_back(Line { static_cast<int>(lines.kept + i), lines.rest[i].toMap() });
    if (!shown.lines) {
        // Keyed by kind too: a line that turns into another kind gets the
        // delegate of its new kind, not the old one told of new data.
        shown.lines = std::make_unique<LineRows>(
            [](const Line& line) { return std::to_string(line.place) + line.value.value("kind").toString().toStdString(); },
            std::vector<LineRows::Role> {
                { "lineData", [](const Line& line) { return QVariant(line.value); } },
                { "lineKind", [](const Line& line) { return line.value.value("kind"); } },
                { "plainText", [](const Line& line) { return plainText(line.value); } },
            });
        // Parented, so QML never takes it for its own.
        shown.lines->setParent(this);
        changed = true;
    }
    shown.lines->replaceFrom(static_cast<std::size_t>(lines.kept), rows);
    return changed;
}

// Lines before the last blank line of a growing block are final: a blank
// line ends every paragraph and table, and every other line is read alone.
// So as the block grows, only the lines after it are read again, and the
// lines it last showed before that blank line are kept without a look.
MarkdownBlockModel::GrowingLines MarkdownBlockModel::growingLines(const QString& source, bool sameBlock)
{
    bool extends = sameBlock && source.startsWith(m_growingSource);
    m_growingSource = source;
    auto cut = source.lastIndexOf(QLatin1String("\n\n"));
    if (cut <= 0) {
        m_finishedHead.clear();
        m_finishedLines.clear();
        return { 0, RenderedMarkdown::lines(source, true) };
    }
    QStringView head = QStringView(source).left(cut);
    qsizetype kept = extends ? m_finishedLines.size() : 0;
    if (head != m_finishedHead) {
        if (extends && !m_finishedHead.isEmpty()) {
            // The old head and a blank line begin the new one.
            m_finishedLines += RenderedMarkdown::lines(head.mid(m_finishedHead.size() + 2).toString(), false);
        } else {
            m_finishedLines = RenderedMarkdown::lines(head.toString(), false);
        }
        m_finishedHead = head.toString();
    }
    return { kept, m_finishedLines.mid(kept) + RenderedMarkdown::lines(source.mid(cut + 2), true) };
}

} // namespace zephra
