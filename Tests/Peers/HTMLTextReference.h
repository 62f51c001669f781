/*
 * Converts HTML to plain text through a fixed chain of regular-expression replacements, kept
 * literal so it can serve as the reference that a faster converter is tested against. convert
 * reads the title, strips comments and non-content elements, and turns headings, links, list items
 * and line breaks into Markdown-like text. It then removes the remaining tags, decodes entities,
 * and collapses spaces and blank lines. decodeEntities and headings walk the matches by hand where
 * a single replacement cannot compute the output.
 */
#pragma once

// HTML to text written the plain way, for the tests and the fuzz target that
// hold the fast converter to it.
#include "ZephraModelKit/Support/Regex.h"
#include "ZephraModelKit/Support/Text.h"

#include <string>
#include <string_view>

namespace zephra {

// The conversion written the plain way: one ICU replacement per step, each
// expression as the converter's comments quote it. Slow on hostile pages,
// but the meaning the fast converter must keep.
namespace testing::htmltext {

constexpr unsigned htmlFlags = Regex::caseInsensitive | Regex::dotMatchesLineSeparators;

inline std::string replaced(std::string_view text, std::string_view pattern, std::string_view with, unsigned flags = htmlFlags)
{
    return Regex(pattern, flags).replacingAll(text, with);
}

// Replaces occurrences from left to right without rescanning the inserted text.
inline std::string replacedLiteral(std::string text, std::string_view what, std::string_view with)
{
    std::string out;
    std::size_t from = 0;
    for (std::size_t at; (at = text.find(what, from)) != std::string::npos; from = at + what.size())
        out.append(text, from, at - from).append(with);
    return out.append(text, from);
}

inline std::string decodeEntities(std::string text)
{
    // Named entities are replaced first and &amp; only at the very end, so "&amp;lt;" yields
    // "&lt;" rather than "<".
    for (auto [entity, with] : std::initializer_list<std::pair<std::string_view, std::string_view>> {
             { "&nbsp;", " " }, { "&lt;", "<" }, { "&gt;", ">" }, { "&quot;", "\"" }, { "&#39;", "'" }, { "&apos;", "'" } })
        text = replacedLiteral(text, entity, with);
    Regex numeric("&#(x?)([0-9A-Fa-f]+);");
    std::string out;
    std::size_t copied = 0;
    for (const auto& match : numeric.allMatches(text)) {
        out.append(text, copied, match.range.offset - copied);
        copied = match.range.offset + match.range.length;
        // Group 0 holds the optional x, so "&#x41;" reads its digits in base 16 and "&#65;" in
        // base 10.
        bool hex = match.groups[0] && match.groups[0]->length == 1;
        std::string digits = text.substr(match.groups[1]->offset, match.groups[1]->length);
        try {
            std::size_t used = 0;
            unsigned long long value = std::stoull(digits, &used, hex ? 16 : 10);
            // A value past U+10FFFF or inside the surrogate range is not decoded. Because `copied`
            // has already moved past the match, such a reference is left out of the output, and a
            // stoull failure caught below has the same result.
            if (used != digits.size() || value > 0xFFFFFFFFull || value >= 0x110000 || (value >= 0xD800 && value <= 0xDFFF))
                continue;
            char32_t c = static_cast<char32_t>(value);
            // UTF-8 by hand: the reference shares no code with the converter.
            if (c < 0x80) {
                out += static_cast<char>(c);
            } else if (c < 0x800) {
                out += static_cast<char>(0xC0 | (c >> 6));
                out += static_cast<char>(0x80 | (c & 0x3F));
            } else if (c < 0x10000) {
                out += static_cast<char>(0xE0 | (c >> 12));
                out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
                out += static_cast<char>(0x80 | (c & 0x3F));
            } else {
                out += static_cast<char>(0xF0 | (c >> 18));
                out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
                out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
                out += static_cast<char>(0x80 | (c & 0x3F));
            }
        } catch (const std::exception&) {
        }
    }
    out.append(text, copied);
    return replacedLiteral(out, "&amp;", "&");
}

inline std::string headings(const std::string& text)
{
    // The backreference \1 requires the closing tag to have the same level, and the lazy .*? stops
    // at the first such close.
    Regex heading("<h([1-6])[^>]*>(.*?)</h\\1>", htmlFlags);
    std::string out;
    std::size_t copied = 0;
    for (const auto& match : heading.allMatches(text)) {
        out.append(text, copied, match.range.offset - copied);
        int level = text[match.groups[0]->offset] - '0';
        // For example, <h2>Intro</h2> becomes "\n\n## Intro\n\n"; any markup inside the heading is
        // left for the later steps.
        out += "\n\n" + std::string(level, '#') + " " + text.substr(match.groups[1]->offset, match.groups[1]->length) + "\n\n";
        copied = match.range.offset + match.range.length;
    }
    return out.append(text, copied);
}

inline std::string convert(const std::string& html)
{
    std::string title;
    // The title is read from the original HTML before <head> is removed below, and is decoded only
    // when it is prepended.
    if (auto match = Regex("<title[^>]*>(.*?)</title>", htmlFlags).firstMatch(html))
        title = text::trimmingWhitespaceAndNewlines(html.substr(match->groups[0]->offset, match->groups[0]->length));
    std::string s = replaced(html, "<!--.*?-->", "");
    s = replaced(s, "<(script|style|noscript|svg|head)[^>]*>.*?</\\1>", "");
    s = headings(s);
    // Links become [text](href) only when the href value is quoted; other anchors lose their tags
    // in the catch-all step.
    s = replaced(s, "<a\\s[^>]*?href\\s*=\\s*[\"']([^\"']+)[\"'][^>]*>(.*?)</a>", "[$2]($1)");
    s = replaced(s, "<li[^>]*>", "\n- ");
    s = replaced(s, "<br\\s*/?>", "\n");
    s = replaced(s, "</(p|div|section|article|tr|ul|ol|table|blockquote|pre|header|footer|main|nav)>", "\n\n");
    s = replaced(s, "<(p|div|section|article|ul|ol|table|tr|blockquote|pre|header|footer|main|nav)[^>]*>", "\n");
    // Runs after all the structural replacements, so it removes only the tags that none of them
    // turned into text.
    s = replaced(s, "<[^>]+>", "");
    s = decodeEntities(s);
    s = replaced(s, "[ \\t\\u00A0]+", " ", Regex::none);
    std::string lines;
    std::size_t start = 0;
    while (true) {
        std::size_t nl = s.find('\n', start);
        // On the last line nl is npos, so the length reaches past the end and the rest of the
        // string is taken whole.
        lines += text::trimmingSpacesAndTabs(std::string_view(s).substr(start, nl - start));
        if (nl == std::string::npos)
            break;
        lines += '\n';
        start = nl + 1;
    }
    // Lines are trimmed first, so runs of three or more newlines here collapse into a single blank
    // line.
    s = replaced(lines, "\\n{3,}", "\n\n", Regex::none);
    s = text::trimmingWhitespaceAndNewlines(s);
    return title.empty() ? s : "Title: " + decodeEntities(title) + "\n\n" + s;
}

} // namespace testing::htmltext

} // namespace zephra
