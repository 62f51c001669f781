/*
 * Turns Markdown into the variant lists the views draw, at three levels. `of` splits a text into
 * blocks. `block` builds a code block directly, or renders a text block's lines. `lines`
 * classifies each line, groups paragraph runs and tables, and renders inline HTML per line or
 * cell. Each level looks in its own static cache first. Content that is still growing (a streaming
 * text's last block, a growing block's last part, a growing table's last row) is computed but not
 * stored, since it will change.
 */
#include "ZephraAppKit/Transcript/RenderedMarkdown.h"

#include "ZephraAppKit/Transcript/InlineMarkdown.h"
#include "ZephraTranscriptCore/MarkdownBlocks.h"
#include "ZephraTranscriptCore/MarkdownLines.h"
#include "ZephraTranscriptCore/MarkdownTable.h"

#include <QCache>
#include <QVariantMap>

#include <map>

namespace zephra::RenderedMarkdown {

namespace {

// QCache takes ownership of the objects it holds and deletes them, so each cached value is wrapped
// in a heap-allocated struct.
struct Entry {
    QVariantList value;
};
struct InlineEntry {
    QString html;
};

QCache<QString, Entry>& textCache()
{
    // Entries go in with the default cost of 1, so this holds up to 400 finished texts.
    static QCache<QString, Entry> cache(400);
    return cache;
}

QCache<QString, Entry>& blockCache()
{
    // Costed the same way, so this holds up to 800 text blocks.
    static QCache<QString, Entry> cache(800);
    return cache;
}

QCache<QString, InlineEntry>& inlineCache()
{
    // Each entry costs its source's UTF-8 byte length, so this bounds about 8 MiB of source text,
    // not a number of entries.
    static QCache<QString, InlineEntry> cache(8 * 1024 * 1024);
    return cache;
}

QString qstring(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Leading, and any value the switch does not name, gives "leading".
QString alignmentName(MarkdownTable::Alignment alignment)
{
    switch (alignment) {
    case MarkdownTable::Alignment::center: return "center";
    case MarkdownTable::Alignment::trailing: return "trailing";
    case MarkdownTable::Alignment::leading: break;
    }
    return "leading";
}

// One output line before its HTML is made. `text` holds the inline source for paragraphs,
// headings, bullets, numbered lines and quotes, and stays empty for tables and rules.
struct Part {
    QVariantMap line; // kind and its fields, without the html
    std::string text;
};

QVariantMap line(const QString& kind)
{
    return QVariantMap { { "kind", kind } };
}

} // namespace

// The cache is consulted even when store is false, so a growing line that is already cached reuses
// its HTML. Only a miss runs InlineMarkdown, and only then does store decide whether the result is
// kept.
QString inlineHTML(const QString& source, bool store)
{
    auto& cache = inlineCache();
    if (auto* found = cache.object(source))
        return found->html;
    QByteArray utf8 = source.toUtf8();
    QString html = qstring(InlineMarkdown::toHTML(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size()))));
    if (store)
        cache.insert(source, new InlineEntry { html }, std::max<qsizetype>(1, utf8.size()));
    return html;
}

QVariantList lines(const QString& block, bool growing)
{
    QByteArray utf8 = block.toUtf8();
    std::string_view source(utf8.constData(), static_cast<std::size_t>(utf8.size()));
    std::vector<std::string_view> raw;
    // Splits on every newline and keeps the empty pieces: "a\n\nb" gives "a", "" and "b", and a
    // trailing newline gives a final empty piece.
    for (std::size_t start = 0;;) {
        auto end = source.find('\n', start);
        raw.push_back(source.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    // The loop below reads this and raw at the same index k, and stops at the end of the shorter
    // one.
    auto classified = MarkdownLines::parse(source);

    std::vector<Part> parts;
    std::map<std::size_t, MarkdownTable> tables;
    std::vector<std::string> paragraph;
    // Joins the pending paragraph lines with newlines into one paragraph part. With none pending
    // it does nothing, so runs of blank lines add no parts.
    auto flush = [&] {
        if (paragraph.empty())
            return;
        std::string joined;
        for (std::size_t i = 0; i < paragraph.size(); ++i)
            joined += (i ? "\n" : "") + paragraph[i];
        parts.push_back({ line("paragraph"), std::move(joined) });
        paragraph.clear();
    };
    for (std::size_t k = 0; k < classified.size() && k < raw.size();) {
        const auto& value = classified[k].value;
        if (std::holds_alternative<MarkdownLine::Blank>(value)) {
            flush();
            ++k;
        } else if (const auto* text = std::get_if<MarkdownLine::Paragraph>(&value)) {
            // A paragraph line may begin a table read from raw at k. The table's second value is
            // the number of lines it took, raised to at least 1 so the loop always moves on.
            if (auto table = MarkdownTable::parse(raw, k)) {
                flush();
                // Part has no room for cells, so a table is kept aside under the index of its
                // part.
                tables.emplace(parts.size(), std::move(table->first));
                parts.push_back({ line("table"), {} });
                k += std::max<std::size_t>(1, table->second);
            } else {
                paragraph.push_back(text->text);
                ++k;
            }
        } else {
            flush();
            if (const auto* heading = std::get_if<MarkdownLine::Heading>(&value)) {
                auto entry = line("heading");
                entry.insert("level", heading->level);
                parts.push_back({ entry, heading->text });
            } else if (const auto* bullet = std::get_if<MarkdownLine::Bullet>(&value)) {
                auto entry = line("bullet");
                entry.insert("indent", bullet->indent);
                parts.push_back({ entry, bullet->text });
            } else if (const auto* numbered = std::get_if<MarkdownLine::Numbered>(&value)) {
                auto entry = line("numbered");
                entry.insert("indent", numbered->indent);
                entry.insert("number", qstring(numbered->number));
                parts.push_back({ entry, numbered->text });
            } else if (const auto* quote = std::get_if<MarkdownLine::Quote>(&value)) {
                parts.push_back({ line("quote"), quote->text });
            } else {
                // Any kind not handled above becomes a rule.
                parts.push_back({ line("rule"), {} });
            }
            ++k;
        }
    }
    flush();

    QVariantList result;
    result.reserve(static_cast<qsizetype>(parts.size()));
    for (std::size_t j = 0; j < parts.size(); ++j) {
        // Only the final part of a growing block is kept out of the inline cache. For example,
        // three parts while growing store parts 0 and 1 but not part 2.
        bool last = growing && j + 1 == parts.size();
        QVariantMap entry = parts[j].line;
        QString kind = entry.value("kind").toString();
        if (auto table = tables.find(j); table != tables.end()) {
            QVariantList alignments, header, rows;
            for (auto alignment : table->second.alignments)
                alignments.push_back(alignmentName(alignment));
            for (const auto& cell : table->second.header)
                header.push_back(inlineHTML(qstring(cell), true));
            for (std::size_t r = 0; r < table->second.rows.size(); ++r) {
                // In a growing final table, only the last row is left unstored; the header and the
                // earlier rows are stored.
                bool store = !(last && r + 1 == table->second.rows.size());
                QVariantList row;
                for (const auto& cell : table->second.rows[r])
                    row.push_back(inlineHTML(qstring(cell), store));
                rows.push_back(row);
            }
            entry.insert("alignments", alignments);
            entry.insert("header", header);
            entry.insert("rows", rows);
            // Tables and rules get an empty html, so every line carries the key.
            entry.insert("html", QString());
        } else if (kind == "rule") {
            entry.insert("html", QString());
        } else {
            entry.insert("html", inlineHTML(qstring(parts[j].text), !last));
        }
        result.push_back(entry);
    }
    return result;
}

QVariantMap block(const MarkdownBlock& block, bool growing)
{
    // Code blocks are built directly and never cached.
    if (const auto* code = std::get_if<MarkdownBlock::Code>(&block.value)) {
        return QVariantMap { { "kind", "code" },
            { "language", code->language ? QVariant(qstring(*code->language)) : QVariant() },
            { "body", qstring(code->body) }, { "isComplete", code->isComplete } };
    }
    QString source = qstring(std::get<MarkdownBlock::Text>(block.value).text);
    QVariantList blockLines;
    // A growing text block skips the block cache both ways: it neither looks up nor stores.
    if (growing) {
        blockLines = lines(source, true);
    } else if (auto* found = blockCache().object(source)) {
        blockLines = found->value;
    } else {
        blockLines = lines(source, false);
        blockCache().insert(source, new Entry { blockLines });
    }
    return QVariantMap { { "kind", "text" }, { "lines", blockLines } };
}

QVariantList of(const QString& text, bool streaming)
{
    // The lookup happens even while streaming, so a streaming text identical to a finished one
    // reuses the finished result.
    if (auto* found = textCache().object(text))
        return found->value;
    QByteArray utf8 = text.toUtf8();
    auto blocks = MarkdownBlocks::parse(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
    QVariantList result;
    result.reserve(static_cast<qsizetype>(blocks.size()));
    for (std::size_t i = 0; i < blocks.size(); ++i)
        result.push_back(block(blocks[i], streaming && i + 1 == blocks.size()));
    // Only finished texts are stored, since a streaming text's last block is still growing.
    if (!streaming)
        textCache().insert(text, new Entry { result });
    return result;
}

// These are entry counts; for the inline cache this is not the byte cost its limit is measured in.
CacheSizes cacheSizes()
{
    return { static_cast<int>(textCache().count()), static_cast<int>(blockCache().count()),
        static_cast<int>(inlineCache().count()) };
}

void clearCaches()
{
    textCache().clear();
    blockCache().clear();
    inlineCache().clear();
}

} // namespace zephra::RenderedMarkdown
