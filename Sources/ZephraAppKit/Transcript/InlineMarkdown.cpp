/*
 * Turns one line of Markdown inline syntax into HTML: backslash escapes, code spans, links,
 * autolinks, bold, italic and strikethrough, with every other character HTML-escaped and newlines
 * turned into line breaks. `render` scans left to right and tries each construct at its opening
 * character; `link` and emphasis call `render` again on their inner text with one more level of
 * depth, and past eight levels the text is only escaped. `closing` finds the end delimiter of an
 * emphasis while stepping over escapes and code spans. Anything that does not match is written out
 * literally.
 */
#include "ZephraAppKit/Transcript/InlineMarkdown.h"

#include <cctype>

namespace zephra::InlineMarkdown {

namespace {

bool isPunctuation(char c)
{
    return std::ispunct(static_cast<unsigned char>(c)) != 0;
}

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n';
}

bool isWordChar(char c)
{
    // Bytes of 0x80 and up count as word characters, so letters in multibyte UTF-8 also block
    // intraword underscores.
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || static_cast<unsigned char>(c) >= 0x80;
}

// Quotes are escaped too, so the same output can stand inside a double-quoted href.
void escapeInto(std::string& out, char c)
{
    switch (c) {
    case '&': out += "&amp;"; break;
    case '<': out += "&lt;"; break;
    case '>': out += "&gt;"; break;
    case '"': out += "&quot;"; break;
    default: out += c;
    }
}

std::size_t runLength(std::string_view text, std::size_t at, char c)
{
    std::size_t end = at;
    while (end < text.size() && text[end] == c)
        ++end;
    return end - at;
}

// The closing delimiter `marker` after `from`: not preceded by white space,
// and for "_" not followed by a word character.
std::size_t closing(std::string_view text, std::size_t from, std::string_view marker)
{
    // A backslash skips the character after it, so an escaped marker never closes.
    for (std::size_t at = from; at + marker.size() <= text.size(); ++at) {
        if (text[at] == '\\') {
            ++at;
            continue;
        }
        // A whole code span is stepped over, so "*a `*` b*" closes at the last star, not inside
        // the code.
        if (text[at] == '`') { // code spans bind first
            auto n = runLength(text, at, '`');
            auto end = text.find(std::string(n, '`'), at + n);
            if (end != std::string_view::npos) {
                at = end + n - 1;
                continue;
            }
        }
        // A marker right at `from` (empty content) or after white space cannot close.
        if (text.compare(at, marker.size(), marker) != 0 || at == from || isSpace(text[at - 1]))
            continue;
        // "**" is not the end of "*…*" and the reverse.
        if (at + marker.size() < text.size() && text[at + marker.size()] == marker[0]) {
            at += runLength(text, at, marker[0]) - 1;
            continue;
        }
        // An underscore followed by a word character stays literal, as in snake_case.
        if (marker[0] == '_' && at + marker.size() < text.size() && isWordChar(text[at + marker.size()]))
            continue;
        return at;
    }
    return std::string_view::npos;
}

std::string href(std::string_view target)
{
    while (!target.empty() && isSpace(target.front()))
        target.remove_prefix(1);
    // A title after the address is not part of it.
    if (auto space = target.find_first_of(" \t"); space != std::string_view::npos)
        target = target.substr(0, space);
    // Angle brackets are removed only when they enclose the entire remaining address.
    if (target.size() >= 2 && target.front() == '<' && target.back() == '>')
        target = target.substr(1, target.size() - 2);
    return escape(target);
}

void render(std::string_view text, std::string& out, int depth);

// A link "[label](target)" at `at`: its length, or 0.
std::size_t link(std::string_view text, std::size_t at, std::string& out, int depth)
{
    int nesting = 0;
    std::size_t close = std::string_view::npos;
    // Counts nested brackets so "[a [b] c](x)" closes at the outer ']'; escaped characters are
    // skipped.
    for (std::size_t i = at + 1; i < text.size(); ++i) {
        if (text[i] == '\\') {
            ++i;
            continue;
        }
        if (text[i] == '[')
            ++nesting;
        else if (text[i] == ']' && nesting-- == 0) {
            close = i;
            break;
        }
    }
    // Returning 0 makes `render` fall through and treat the '[' as plain text.
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != '(')
        return 0;
    int parens = 0;
    std::size_t end = std::string_view::npos;
    // Parentheses inside the address are balanced the same way, so "(a(b)c)" keeps "a(b)c".
    for (std::size_t i = close + 2; i < text.size(); ++i) {
        if (text[i] == '\\') {
            ++i;
            continue;
        }
        if (text[i] == '(')
            ++parens;
        else if (text[i] == ')' && parens-- == 0) {
            end = i;
            break;
        }
    }
    if (end == std::string_view::npos)
        return 0;
    out += "<a href=\"" + href(text.substr(close + 2, end - close - 2)) + "\">";
    render(text.substr(at + 1, close - at - 1), out, depth + 1);
    out += "</a>";
    // For "[a](b)" at 0, `close` is 2 and `end` 5, so 6 characters are consumed.
    return end + 1 - at;
}

void render(std::string_view text, std::string& out, int depth)
{
    if (depth > 8) { // deeper nesting is shown as it was written
        for (char c : text)
            escapeInto(out, c);
        return;
    }
    std::size_t at = 0;
    while (at < text.size()) {
        char c = text[at];
        // A backslash before punctuation prints that character literally; before anything else the
        // backslash itself is printed.
        if (c == '\\' && at + 1 < text.size() && isPunctuation(text[at + 1])) {
            escapeInto(out, text[at + 1]);
            at += 2;
            continue;
        }
        if (c == '`') {
            auto n = runLength(text, at, '`');
            auto end = text.find(std::string(n, '`'), at + n);
            // The closing run must be exactly as long as the opening one; longer runs are skipped
            // whole, so "``a`b``" yields the body "a`b".
            while (end != std::string_view::npos && runLength(text, end, '`') != n)
                end = text.find(std::string(n, '`'), end + runLength(text, end, '`'));
            // An unmatched run of backticks is printed as is and scanning continues right after
            // it.
            if (end == std::string_view::npos) {
                out.append(n, '`');
                at += n;
                continue;
            }
            auto body = text.substr(at + n, end - at - n);
            // One space is stripped from each end only when both ends have one and the body is not
            // all spaces, so "`` `a` ``" shows "`a`".
            if (body.size() >= 2 && body.front() == ' ' && body.back() == ' ' && body.find_first_not_of(' ') != std::string_view::npos)
                body = body.substr(1, body.size() - 2);
            out += "<code>";
            for (char b : body)
                escapeInto(out, b);
            out += "</code>";
            at = end + n;
            continue;
        }
        if (c == '[') {
            if (auto length = link(text, at, out, depth)) {
                at += length;
                continue;
            }
        }
        if (c == '<') { // an autolink <scheme:…>
            auto end = text.find('>', at);
            auto inner = end == std::string_view::npos ? std::string_view() : text.substr(at + 1, end - at - 1);
            auto colon = inner.find(':');
            if (colon != std::string_view::npos && colon > 1 && std::isalpha(static_cast<unsigned char>(inner[0]))
                && inner.find_first_of(" <") == std::string_view::npos) {
                out += "<a href=\"" + escape(inner) + "\">" + escape(inner) + "</a>";
                at = end + 1;
                continue;
            }
        }
        if (c == '*' || c == '_' || c == '~') {
            auto n = runLength(text, at, c);
            bool intraword = c == '_' && at > 0 && isWordChar(text[at - 1]);
            bool opens = at + n < text.size() && !isSpace(text[at + n]) && !intraword;
            // Runs of two or more open bold or strikethrough with a two-character marker; a single
            // '*' or '_' opens italic, and a single '~' is never markup.
            std::size_t width = c == '~' ? (n >= 2 ? 2 : 0) : (n >= 2 ? 2 : 1);
            if (opens && width > 0) {
                std::string marker(width, c);
                auto end = closing(text, at + width, marker);
                if (end != std::string_view::npos) {
                    const char* tag = c == '~' ? "s" : width == 2 ? "b" : "i";
                    out += std::string("<") + tag + ">";
                    render(text.substr(at + width, end - at - width), out, depth + 1);
                    out += std::string("</") + tag + ">";
                    at = end + width;
                    continue;
                }
            }
            // Without a match the whole run is printed literally, so "a * b" stays unchanged.
            out.append(n, c);
            at += n;
            continue;
        }
        if (c == '\n') {
            out += "<br>";
            ++at;
            continue;
        }
        escapeInto(out, c);
        ++at;
    }
}

} // namespace

std::string escape(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        escapeInto(out, c);
    return out;
}

std::string toHTML(std::string_view line)
{
    std::string out;
    // The extra 16 bytes leave room for a few tags before the string has to grow.
    out.reserve(line.size() + 16);
    render(line, out, 0);
    return out;
}

} // namespace zephra::InlineMarkdown
