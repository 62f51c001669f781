#pragma once

#include <QString>
#include <QVariantList>
#include <QVariantMap>

namespace zephra {

struct MarkdownBlock;

// Markdown answers and thoughts as drawable blocks for the views, with three
// process-wide caches (whole finished texts, text blocks, lines and cells), so
// a transcript drawn again costs a lookup and a streaming answer re-reads only
// its growing tail. GUI thread only.
//
// A block is {kind: "code", language, body, isComplete} or {kind: "text",
// lines}; a line is {kind: "heading"|"bullet"|"numbered"|"quote"|"rule"|
// "paragraph"|"table", html, level, indent, number} and, for a table,
// {alignments: ["leading"|"center"|"trailing"], header: [html], rows: [[html]]}.
// `html` is the line's inline Markdown through InlineMarkdown.
namespace RenderedMarkdown {

QVariantList of(const QString& text, bool streaming);
// One block of `of`; a growing block (a streaming answer's tail) is not stored.
QVariantMap block(const MarkdownBlock& block, bool growing);
QVariantList lines(const QString& block, bool growing);
QString inlineHTML(const QString& source, bool store);

struct CacheSizes {
    int texts = 0;
    int blocks = 0;
    int inlines = 0;
};
CacheSizes cacheSizes();
void clearCaches(); // for tests

} // namespace RenderedMarkdown

} // namespace zephra
