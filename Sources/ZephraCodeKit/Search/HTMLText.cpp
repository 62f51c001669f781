#include "ZephraCodeKit/Search/HTMLText.h"

#include "ZephraModelKit/Support/Cancellation.h"
#include "ZephraModelKit/Support/Hex.h"
#include "ZephraModelKit/Support/Text.h"
#include "ZephraModelKit/Support/UTF8.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>

// Each pass below reproduces one case-insensitive, dot-all regular expression
// replacement (the expression is quoted above its pass). Where a regex engine
// would retry a failed attempt at every later "<" and scan to the end of the
// page each time, these passes ask a memo for "the next '>' (or closing tag)
// at or after x"; the queries of one pass only move forward, so every byte is
// scanned a bounded number of times.

namespace zephra {

namespace {

constexpr std::size_t none = std::string_view::npos;

// How often a long pass looks at the stop token.
constexpr std::size_t cancellationStride = 1 << 14;

struct Scalar {
    char32_t value;
    std::size_t length;
};

Scalar scalarAt(std::string_view s, std::size_t pos)
{
    auto decoded = utf8::decode(s, pos);
    return { decoded.scalar, decoded.length };
}

// The regular expressions' \s.
bool isRegexSpace(char32_t c) { return text::isWhitespaceOrNewline(c); }

char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool hasAt(std::string_view s, std::size_t pos, std::string_view bytes)
{
    return pos <= s.size() && s.substr(pos).starts_with(bytes);
}

// A case-insensitive match of the lower-case ASCII `word` at `pos`, as case
// folding sees it: besides the ASCII letters, "ſ" is an "s", the Kelvin sign
// a "k", and the ligatures "ﬅ" and "ﬆ" are "st". Returns the end.
std::optional<std::size_t> matchWord(std::string_view s, std::size_t pos, std::string_view word)
{
    std::size_t i = 0;
    while (i < word.size()) {
        if (pos < s.size() && asciiLower(s[pos]) == word[i]) {
            ++pos;
            ++i;
        } else if (word[i] == 's' && i + 1 < word.size() && word[i + 1] == 't'
            && (hasAt(s, pos, "\xEF\xAC\x85") || hasAt(s, pos, "\xEF\xAC\x86"))) {
            pos += 3;
            i += 2;
        } else if (word[i] == 's' && hasAt(s, pos, "\xC5\xBF")) {
            pos += 2;
            ++i;
        } else if (word[i] == 'k' && hasAt(s, pos, "\xE2\x84\xAA")) {
            pos += 3;
            ++i;
        } else {
            return std::nullopt;
        }
    }
    return pos;
}

// "Where is the next byte of this set at or after x?", remembering the last
// answer: a later query that falls inside the range already scanned costs
// nothing, so forward-moving queries scan each byte once.
class NextByte {
public:
    NextByte(std::string_view s, std::string_view set)
        : m_s(s)
        , m_set(set)
    {
    }
    std::size_t operator()(std::size_t x)
    {
        if (m_from != none && x >= m_from && x <= m_answer)
            return m_answer;
        m_from = x;
        m_answer = x < m_s.size() ? m_s.find_first_of(m_set, x) : none;
        return m_answer;
    }

private:
    std::string_view m_s;
    std::string_view m_set;
    std::size_t m_from = none;
    std::size_t m_answer = none;
};

// The same memo for a word (every word searched here starts with "<" or "h").
class NextWord {
public:
    NextWord(std::string_view s, std::string word)
        : m_s(s)
        , m_word(std::move(word))
    {
    }
    struct Found {
        std::size_t start = none;
        std::size_t end = none;
    };
    Found operator()(std::size_t x)
    {
        if (m_from != none && x >= m_from && (m_answer.start == none || x <= m_answer.start))
            return m_answer;
        m_from = x;
        m_answer = {};
        char first = m_word[0];
        char firstUpper = (first >= 'a' && first <= 'z') ? static_cast<char>(first - 'a' + 'A') : first;
        for (std::size_t pos = x; pos < m_s.size(); ++pos) {
            char c = m_s[pos];
            // The word's first letter, or the lead byte of a letter that folds to it.
            if (c != first && c != firstUpper && c != '\xC5' && c != '\xE2' && c != '\xEF')
                continue;
            if (auto end = matchWord(m_s, pos, m_word)) {
                m_answer = { pos, *end };
                break;
            }
        }
        return m_answer;
    }

private:
    std::string_view m_s;
    std::string m_word;
    std::size_t m_from = none;
    Found m_answer;
};

// Walks the "<" of a text, copying what lies between replaced ranges.
class Rewriter {
public:
    // Writes into `out`, whose storage is reused from pass to pass.
    Rewriter(std::string_view s, std::string& out, const std::stop_token& token)
        : m_s(s)
        , m_out(out)
        , m_token(token)
    {
        m_out.clear();
        m_out.reserve(s.size());
    }
    // The next "<" at or after the cursor, or none.
    std::size_t nextOpening()
    {
        if (++m_steps % cancellationStride == 0)
            checkCancellation(m_token);
        if (m_cursor >= m_s.size())
            return none;
        const void* found = std::memchr(m_s.data() + m_cursor, '<', m_s.size() - m_cursor);
        return found ? static_cast<const char*>(found) - m_s.data() : none;
    }
    void skip(std::size_t pos) { m_cursor = pos + 1; }
    void replace(std::size_t from, std::size_t to, std::string_view with)
    {
        m_out.append(m_s.substr(m_copied, from - m_copied));
        m_out.append(with);
        m_copied = to;
        m_cursor = to;
    }
    void finish() { m_out.append(m_s.substr(m_copied)); }

private:
    std::string_view m_s;
    std::string& m_out;
    const std::stop_token& m_token;
    std::size_t m_cursor = 0;
    std::size_t m_copied = 0;
    std::size_t m_steps = 0;
};

// "<title[^>]*>(.*?)</title>", first match, group trimmed.
std::string titleOf(std::string_view s)
{
    NextWord opening(s, "<title");
    auto found = opening(0);
    if (found.start == none)
        return {};
    std::size_t gt = s.find('>', found.end);
    if (gt == none)
        return {};
    NextWord closing(s, "</title>");
    auto close = closing(gt + 1);
    if (close.start == none)
        return {};
    return std::string(text::trimmingWhitespaceAndNewlines(s.substr(gt + 1, close.start - gt - 1)));
}

// "<!--.*?-->" removed.
std::string withoutComments(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    std::size_t copied = 0;
    while (true) {
        std::size_t open = s.find("<!--", copied);
        if (open == none)
            break;
        std::size_t close = s.find("-->", open + 4);
        if (close == none)
            break;
        out.append(s.substr(copied, open - copied));
        copied = close + 3;
    }
    out.append(s.substr(copied));
    return out;
}

// "<(script|style|noscript|svg|head)[^>]*>.*?</\1>" removed.
void withoutHiddenElements(std::string_view s, std::string& out, const std::stop_token& token)
{
    static constexpr std::array<std::string_view, 5> names = { "script", "style", "noscript", "svg", "head" };
    NextByte nextGT(s, ">");
    std::array<std::optional<NextWord>, names.size()> closings;
    Rewriter rewriter(s, out, token);
    for (std::size_t p; (p = rewriter.nextOpening()) != none;) {
        bool replaced = false;
        for (std::size_t n = 0; n < names.size(); ++n) {
            auto nameEnd = matchWord(s, p + 1, names[n]);
            if (!nameEnd)
                continue;
            std::size_t gt = nextGT(*nameEnd);
            if (gt != none) {
                if (!closings[n])
                    closings[n].emplace(s, "</" + std::string(names[n]) + ">");
                auto close = (*closings[n])(gt + 1);
                if (close.start != none) {
                    rewriter.replace(p, close.end, "");
                    replaced = true;
                }
            }
            break; // no other name can start at the same place
        }
        if (!replaced)
            rewriter.skip(p);
    }
    rewriter.finish();
}

// "<h([1-6])[^>]*>(.*?)</h\1>" → "\n\n" + "#"×level + " " + group 2 + "\n\n".
void withHeadings(std::string_view s, std::string& out, const std::stop_token& token)
{
    NextByte nextGT(s, ">");
    std::array<std::optional<NextWord>, 6> closings;
    Rewriter rewriter(s, out, token);
    for (std::size_t p; (p = rewriter.nextOpening()) != none;) {
        auto e = matchWord(s, p + 1, "h");
        if (e && *e < s.size() && s[*e] >= '1' && s[*e] <= '6') {
            int level = s[*e] - '0';
            std::size_t gt = nextGT(*e + 1);
            if (gt != none) {
                auto& closing = closings[level - 1];
                if (!closing)
                    closing.emplace(s, "</h" + std::to_string(level) + ">");
                auto close = (*closing)(gt + 1);
                if (close.start != none) {
                    std::string heading = "\n\n" + std::string(level, '#') + " ";
                    heading.append(s.substr(gt + 1, close.start - gt - 1));
                    heading.append("\n\n");
                    rewriter.replace(p, close.end, heading);
                    continue;
                }
            }
        }
        rewriter.skip(p);
    }
    rewriter.finish();
}

// "<a\s[^>]*?href\s*=\s*[\"']([^\"']+)[\"'][^>]*>(.*?)</a>" → "[$2]($1)".
//
// Whether a match can continue from a given "href" does not depend on where
// its "<a" began, so each "href" is tried once and the first that works is
// remembered for every later "<a" that can reach it.
class LinkPass {
public:
    LinkPass(std::string_view s, const std::stop_token& token)
        : m_s(s)
        , m_token(token)
        , m_nextTagEnd(s, ">")
        , m_nextHrefTagEnd(s, ">")
        , m_nextQuote(s, "\"'")
        , m_nextHref(s, "href")
        , m_nextClosing(s, "</a>")
    {
    }

    void run(std::string& out)
    {
        Rewriter rewriter(m_s, out, m_token);
        for (std::size_t p; (p = rewriter.nextOpening()) != none;) {
            if (auto link = matchAt(p)) {
                std::string replacement = "[";
                replacement.append(m_s.substr(link->textStart, link->textEnd - link->textStart));
                replacement.append("](");
                replacement.append(m_s.substr(link->hrefStart, link->hrefEnd - link->hrefStart));
                replacement.append(")");
                rewriter.replace(p, link->end, replacement);
            } else {
                rewriter.skip(p);
            }
        }
        rewriter.finish();
    }

private:
    struct Link {
        std::size_t href = none; // where "href" starts; none when no link follows
        std::size_t hrefStart = 0, hrefEnd = 0, textStart = 0, textEnd = 0, end = 0;
    };

    std::optional<Link> matchAt(std::size_t p)
    {
        auto e = matchWord(m_s, p + 1, "a");
        if (!e || *e >= m_s.size())
            return std::nullopt;
        auto space = scalarAt(m_s, *e);
        if (!isRegexSpace(space.value))
            return std::nullopt;
        std::size_t y = *e + space.length;
        Link link = firstLinkFrom(y);
        if (link.href == none)
            return std::nullopt;
        std::size_t gt = m_nextTagEnd(y);
        if (gt != none && link.href > gt)
            return std::nullopt; // the lazy part before "href" cannot cross a ">"
        return link;
    }

    Link firstLinkFrom(std::size_t y)
    {
        if (m_cachedFrom != none && y >= m_cachedFrom && (m_cached.href == none || y <= m_cached.href))
            return m_cached;
        m_cachedFrom = y;
        m_cached = {};
        for (std::size_t h = y;;) {
            auto found = m_nextHref(h);
            if (found.start == none)
                break;
            if (auto link = linkFromHref(found.start, found.end)) {
                m_cached = *link;
                break;
            }
            h = found.start + 1;
        }
        return m_cached;
    }

    std::size_t skipSpaces(std::size_t pos) const
    {
        while (pos < m_s.size()) {
            auto c = scalarAt(m_s, pos);
            if (!isRegexSpace(c.value))
                break;
            pos += c.length;
        }
        return pos;
    }

    std::optional<Link> linkFromHref(std::size_t href, std::size_t afterWord)
    {
        std::size_t pos = skipSpaces(afterWord);
        if (pos >= m_s.size() || m_s[pos] != '=')
            return std::nullopt;
        pos = skipSpaces(pos + 1);
        if (pos >= m_s.size() || (m_s[pos] != '"' && m_s[pos] != '\''))
            return std::nullopt;
        std::size_t valueStart = pos + 1;
        std::size_t valueEnd = m_nextQuote(valueStart);
        if (valueEnd == none || valueEnd == valueStart)
            return std::nullopt;
        std::size_t gt = m_nextHrefTagEnd(valueEnd + 1);
        if (gt == none)
            return std::nullopt;
        auto close = m_nextClosing(gt + 1);
        if (close.start == none)
            return std::nullopt;
        return Link { href, valueStart, valueEnd, gt + 1, close.start, close.end };
    }

    std::string_view m_s;
    const std::stop_token& m_token;
    NextByte m_nextTagEnd;
    NextByte m_nextHrefTagEnd;
    NextByte m_nextQuote;
    NextWord m_nextHref;
    NextWord m_nextClosing;
    std::size_t m_cachedFrom = none;
    Link m_cached;
};

// "<li[^>]*>" → "\n- ".
void withListItems(std::string_view s, std::string& out, const std::stop_token& token)
{
    NextByte nextGT(s, ">");
    Rewriter rewriter(s, out, token);
    for (std::size_t p; (p = rewriter.nextOpening()) != none;) {
        if (auto e = matchWord(s, p + 1, "li")) {
            if (std::size_t gt = nextGT(*e); gt != none) {
                rewriter.replace(p, gt + 1, "\n- ");
                continue;
            }
        }
        rewriter.skip(p);
    }
    rewriter.finish();
}

// "<br\s*/?>" → "\n".
void withLineBreaks(std::string_view s, std::string& out, const std::stop_token& token)
{
    Rewriter rewriter(s, out, token);
    for (std::size_t p; (p = rewriter.nextOpening()) != none;) {
        if (auto e = matchWord(s, p + 1, "br")) {
            std::size_t pos = *e;
            while (pos < s.size()) {
                auto c = scalarAt(s, pos);
                if (!isRegexSpace(c.value))
                    break;
                pos += c.length;
            }
            if (pos < s.size() && s[pos] == '/')
                ++pos;
            if (pos < s.size() && s[pos] == '>') {
                rewriter.replace(p, pos + 1, "\n");
                continue;
            }
        }
        rewriter.skip(p);
    }
    rewriter.finish();
}

constexpr std::array<std::string_view, 14> closingBlockNames
    = { "p", "div", "section", "article", "tr", "ul", "ol", "table", "blockquote", "pre", "header", "footer", "main", "nav" };

// "</(p|div|...|nav)>" → "\n\n".
void withClosingBlocks(std::string_view s, std::string& out, const std::stop_token& token)
{
    Rewriter rewriter(s, out, token);
    for (std::size_t p; (p = rewriter.nextOpening()) != none;) {
        bool replaced = false;
        if (p + 1 < s.size() && s[p + 1] == '/') {
            for (auto name : closingBlockNames) {
                auto e = matchWord(s, p + 2, name);
                if (e && *e < s.size() && s[*e] == '>') {
                    rewriter.replace(p, *e + 1, "\n\n");
                    replaced = true;
                    break;
                }
            }
        }
        if (!replaced)
            rewriter.skip(p);
    }
    rewriter.finish();
}

// "<(p|div|...|nav)[^>]*>" → "\n".
void withOpeningBlocks(std::string_view s, std::string& out, const std::stop_token& token)
{
    NextByte nextGT(s, ">");
    Rewriter rewriter(s, out, token);
    for (std::size_t p; (p = rewriter.nextOpening()) != none;) {
        bool replaced = false;
        for (auto name : closingBlockNames) {
            if (auto e = matchWord(s, p + 1, name)) {
                // Every name continues with [^>]*>, so the first name that
                // matches decides.
                if (std::size_t gt = nextGT(*e); gt != none) {
                    rewriter.replace(p, gt + 1, "\n");
                    replaced = true;
                }
                break;
            }
        }
        if (!replaced)
            rewriter.skip(p);
    }
    rewriter.finish();
}

// "<[^>]+>" removed.
void withoutTags(std::string_view s, std::string& out, const std::stop_token& token)
{
    NextByte nextGT(s, ">");
    Rewriter rewriter(s, out, token);
    for (std::size_t p; (p = rewriter.nextOpening()) != none;) {
        std::size_t gt = nextGT(p + 1);
        if (gt != none && gt > p + 1)
            rewriter.replace(p, gt + 1, "");
        else
            rewriter.skip(p);
    }
    rewriter.finish();
}

// Runs of spaces, tabs and U+00A0 become one space; every line is trimmed of
// spaces and tabs; three or more line breaks become two; both ends trimmed.
// One pass: each line is squeezed and trimmed as it is copied.
std::string squeezedWhitespace(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    std::size_t pendingBreaks = 0;
    bool first = true;
    auto isRunByte = [&](std::size_t i) {
        return s[i] == ' ' || s[i] == '\t' || (s[i] == '\xC2' && i + 1 < s.size() && s[i + 1] == '\xA0');
    };
    std::size_t lineStart = 0;
    while (lineStart <= s.size()) {
        std::size_t lineEnd = s.find('\n', lineStart);
        if (lineEnd == none)
            lineEnd = s.size();
        bool wroteLine = false;
        bool pendingSpace = false;
        for (std::size_t i = lineStart; i < lineEnd;) {
            if (isRunByte(i)) {
                i += s[i] == '\xC2' ? 2 : 1;
                pendingSpace = wroteLine; // a run at the start of the line is trimmed away
                continue;
            }
            std::size_t spanEnd = i;
            while (spanEnd < lineEnd && !isRunByte(spanEnd))
                ++spanEnd;
            if (!wroteLine) {
                if (!first)
                    out.append(std::min<std::size_t>(pendingBreaks, 2), '\n');
                pendingBreaks = 0;
                first = false;
            } else if (pendingSpace) {
                out += ' ';
            }
            pendingSpace = false;
            out.append(s.substr(i, spanEnd - i));
            wroteLine = true;
            i = spanEnd;
        }
        // An empty line still counts as a line break.
        ++pendingBreaks;
        if (lineEnd == s.size())
            break;
        lineStart = lineEnd + 1;
    }
    return std::string(text::trimmingWhitespaceAndNewlines(out));
}

// "&#(x?)([0-9A-Fa-f]+);" at `pos`: the end of the entity and its scalar
// (absent when the number is not a scalar value), or nothing when no entity
// stands there.
std::optional<std::pair<std::size_t, std::optional<char32_t>>> numericEntityAt(std::string_view s, std::size_t pos)
{
    if (!hasAt(s, pos, "&#"))
        return std::nullopt;
    std::size_t start = pos + 2;
    bool hex = start < s.size() && s[start] == 'x';
    auto digitsFrom = [&](std::size_t from) {
        std::size_t end = from;
        while (end < s.size() && hex::digitValue(s[end]) >= 0)
            ++end;
        return end;
    };
    std::size_t digitsStart = hex ? start + 1 : start;
    std::size_t digitsEnd = digitsFrom(digitsStart);
    if (hex && (digitsEnd == digitsStart || digitsEnd >= s.size() || s[digitsEnd] != ';')) {
        // "x" may also be read as no "x", but then the digits would have to
        // begin with "x", which is no digit.
        return std::nullopt;
    }
    if (digitsEnd == digitsStart || digitsEnd >= s.size() || s[digitsEnd] != ';')
        return std::nullopt;
    unsigned base = hex ? 16 : 10;
    std::uint64_t value = 0;
    bool valid = true;
    for (std::size_t i = digitsStart; i < digitsEnd; ++i) {
        int digit = hex::digitValue(s[i]);
        if (digit >= static_cast<int>(base)) {
            valid = false;
            break;
        }
        value = value * base + static_cast<unsigned>(digit);
        if (value > 0xFFFFFFFFull) {
            valid = false;
            break;
        }
    }
    std::optional<char32_t> scalar;
    if (valid && value < 0x110000 && !(value >= 0xD800 && value <= 0xDFFF))
        scalar = static_cast<char32_t>(value);
    return std::pair { digitsEnd + 1, scalar };
}

} // namespace

std::string HTMLText::decodeEntities(std::string_view s)
{
    // Every entity starts with "&" and holds no other "&", so decoding them
    // all in one forward scan gives what one replacement pass per entity,
    // in the order named, gives.
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> named = { {
        { "&nbsp;", " " },
        { "&lt;", "<" },
        { "&gt;", ">" },
        { "&quot;", "\"" },
        { "&#39;", "'" },
        { "&apos;", "'" },
    } };
    std::string out;
    out.reserve(s.size());
    std::size_t copied = 0;
    for (std::size_t pos = s.find('&'); pos != none; pos = s.find('&', pos)) {
        out.append(s.substr(copied, pos - copied));
        std::size_t end = none;
        for (auto [entity, replacement] : named) {
            if (hasAt(s, pos, entity)) {
                out.append(replacement);
                end = pos + entity.size();
                break;
            }
        }
        if (end == none) {
            if (auto numeric = numericEntityAt(s, pos)) {
                if (numeric->second)
                    utf8::append(out, *numeric->second);
                end = numeric->first;
            } else if (hasAt(s, pos, "&amp;")) {
                out += '&';
                end = pos + 5;
            } else {
                out += '&';
                end = pos + 1;
            }
        }
        copied = pos = end;
    }
    out.append(s.substr(copied));
    return out;
}

std::string HTMLText::convert(std::string_view html, std::stop_token token)
{
    std::string title = titleOf(html);
    std::string text = withoutComments(html);
    checkCancellation(token);
    // Two buffers, each pass reading one and writing the other, so the
    // passes allocate nothing after the first.
    std::string other;
    auto pass = [&](auto&& step) {
        step(std::string_view(text), other);
        std::swap(text, other);
    };
    pass([&](std::string_view in, std::string& out) { withoutHiddenElements(in, out, token); });
    pass([&](std::string_view in, std::string& out) { withHeadings(in, out, token); });
    pass([&](std::string_view in, std::string& out) { LinkPass(in, token).run(out); });
    pass([&](std::string_view in, std::string& out) { withListItems(in, out, token); });
    pass([&](std::string_view in, std::string& out) { withLineBreaks(in, out, token); });
    pass([&](std::string_view in, std::string& out) { withClosingBlocks(in, out, token); });
    pass([&](std::string_view in, std::string& out) { withOpeningBlocks(in, out, token); });
    pass([&](std::string_view in, std::string& out) { withoutTags(in, out, token); });
    checkCancellation(token);
    text = squeezedWhitespace(decodeEntities(text));
    if (title.empty())
        return text;
    return "Title: " + decodeEntities(title) + "\n\n" + text;
}

} // namespace zephra
