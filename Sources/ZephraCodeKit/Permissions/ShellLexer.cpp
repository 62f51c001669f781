#include "ZephraCodeKit/Permissions/ShellLexer.h"

#include <algorithm>

// The lexer works on bytes. Every character it reacts to is ASCII, and in
// UTF-8 no byte of a longer sequence is ASCII, so this is a scan of Unicode
// scalars; grapheme clusters would glue a quote or a line feed to the mark or
// carriage return before it and hide what bash sees. The only line break is
// the line feed, as for bash.
namespace zephra {

namespace {

// Deeper nesting than this is not followed; the text is then not understood.
constexpr int maxDepth = 48;

bool isAsciiAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }
bool isNameStart(char c) { return c == '_' || isAsciiAlpha(c); }
bool isNameChar(char c) { return isNameStart(c) || isAsciiDigit(c); }
bool isSpecialParameter(char c) { return c != '\0' && std::string_view("@*#?$!-").find(c) != std::string_view::npos; }

// Bash's metacharacters, which end an unquoted word.
bool isMeta(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == ';' || c == '&' || c == '|' || c == '<' || c == '>' || c == '('
        || c == ')';
}

// The inside of "${…}" that only expands a variable: a name, a positional or
// special parameter, its length, or one of the operators that substitute a
// default, test, trim a pattern, replace or change case, followed by a word
// of plain characters. Excluded: assigning operators (":=", "="), substrings
// and subscripts (arithmetic), indirection ("!"), transformations ("@P"
// expands a prompt) and any quote, expansion, blank or comment character in
// the word, whose reading differs between bash versions and contexts.
bool isPlainParameter(std::string_view content)
{
    if (content.empty())
        return false;
    std::size_t k = 0;
    bool length = false;
    if (content[0] == '#' && content.size() > 1) {
        length = true;
        k = 1;
    }
    if (isNameStart(content[k])) {
        while (k < content.size() && isNameChar(content[k]))
            ++k;
    } else if (isAsciiDigit(content[k])) {
        while (k < content.size() && isAsciiDigit(content[k]))
            ++k;
    } else if (isSpecialParameter(content[k])) {
        ++k;
    } else {
        return false;
    }
    auto rest = content.substr(k);
    if (rest.empty())
        return true;
    if (length)
        return false;
    static constexpr std::string_view operators[] = { ":-", ":?", ":+", "##", "#", "%%", "%", "//", "/#", "/%", "/",
        "^^", "^", ",,", ",", "-", "?", "+" };
    for (auto op : operators) {
        if (!rest.starts_with(op))
            continue;
        for (char c : rest.substr(op.size())) {
            bool plain = isNameChar(c) || std::string_view("./,%+=:@~*?-").find(c) != std::string_view::npos
                || static_cast<unsigned char>(c) >= 0x80;
            if (!plain)
                return false;
        }
        return true;
    }
    return false;
}

class Reader {
public:
    Reader(std::string_view text, ShellLexer::Lexed& out, bool bodyLine, std::size_t base = 0, int depth = 0)
        : t(text)
        , n(text.size())
        , m_out(out)
        , m_bodyLine(bodyLine)
        , m_base(base)
        , m_depth(depth)
    {
    }

    // Where the reading builds the word's text after quote removal.
    struct Sink {
        std::string text;
        bool expands = false;
        bool globs = false;
        bool braceOpen = false;
        bool braceList = false;
    };

    // A command list, to the end of the text or to the ")" that closes a
    // "$(" when `untilParen`; tokens are kept when `record`. Returns the
    // position after the list; `closed` tells whether the ")" was found.
    std::size_t list(std::size_t i, bool untilParen, bool record, bool& closed)
    {
        closed = false;
        if (!enter())
            return n;
        std::vector<HereDoc> pending;
        int parens = 0;
        auto emit = [&](ShellLexer::Kind kind, std::size_t start, std::size_t end) {
            if (record)
                m_out.tokens.push_back({ kind, start, end });
        };
        while (i < n) {
            char c = t[i];
            if (c == ' ' || c == '\t') {
                ++i;
            } else if (c == '\\' && at(i + 1) == '\n') {
                if (!pending.empty())
                    grammar(); // the operator's line goes on, so where its body starts is unclear
                i += 2;
            } else if (c == '#') {
                while (i < n && t[i] != '\n')
                    ++i;
            } else if (c == '\n') {
                emit(ShellLexer::Kind::separator, i, i + 1);
                ++i;
                if (!pending.empty()) {
                    if (untilParen || m_depth > 1)
                        grammar();
                    i = bodies(i, pending);
                    pending.clear();
                }
            } else if (c == ';') {
                std::size_t length = 1;
                if (at(i + 1) == ';') {
                    length = at(i + 2) == '&' ? 3 : 2;
                    grammar();
                } else if (at(i + 1) == '&') {
                    length = 2;
                    grammar();
                }
                emit(ShellLexer::Kind::separator, i, i + length);
                i += length;
            } else if (c == '&' && at(i + 1) == '>') {
                std::size_t length = at(i + 2) == '>' ? 3 : 2;
                emit(ShellLexer::Kind::redirection, i, i + length);
                i += length;
            } else if (c == '&' || c == '|') {
                std::size_t length = (at(i + 1) == c || (c == '|' && at(i + 1) == '&')) ? 2 : 1;
                emit(ShellLexer::Kind::separator, i, i + length);
                i += length;
            } else if (c == '(') {
                ++parens;
                emit(ShellLexer::Kind::open, i, i + 1);
                ++i;
            } else if (c == ')') {
                if (parens == 0 && untilParen) {
                    closed = true;
                    leave();
                    return i + 1;
                }
                if (parens == 0)
                    grammar();
                else
                    --parens;
                emit(ShellLexer::Kind::close, i, i + 1);
                ++i;
            } else if ((c == '<' || c == '>') && at(i + 1) != '(') {
                i = redirection(i, i, pending, record);
            } else {
                std::size_t start = i;
                i = word(i, nullptr);
                if ((at(i) == '<' || at(i) == '>') && at(i + 1) != '(') {
                    auto written = t.substr(start, i - start);
                    if (std::all_of(written.begin(), written.end(), isAsciiDigit)) {
                        i = redirection(start, i, pending, record);
                        continue;
                    }
                    // "{name}>file" stores a descriptor number in a variable.
                    if (written.size() > 2 && written.front() == '{' && written.back() == '}')
                        grammar();
                }
                if (!pending.empty() && t.substr(start, i - start).find('\n') != std::string_view::npos)
                    grammar(); // a line feed inside a word while a body waits
                emit(ShellLexer::Kind::word, start, i);
            }
        }
        if (untilParen)
            expansion(); // never closed
        leave();
        return n;
    }

    // One word from `i`, to the first unquoted metacharacter; with a sink,
    // its text after quote removal. Without `stopAtMeta` metacharacters are
    // taken as plain characters (quote removal of a given word).
    std::size_t word(std::size_t i, Sink* sink, bool stopAtMeta = true)
    {
        const std::size_t start = i;
        while (i < n) {
            char c = t[i];
            if (isMeta(c)) {
                if (i == start && (c == '<' || c == '>') && at(i + 1) == '(') {
                    i = substitution(i, i + 2, sink, false);
                    continue;
                }
                if (stopAtMeta)
                    break;
                plain(sink, c, i);
                ++i;
                continue;
            }
            switch (c) {
            case '\\':
                if (at(i + 1) == '\n') {
                    i += 2;
                } else if (i + 1 < n) {
                    append(sink, t[i + 1]);
                    i += 2;
                } else {
                    append(sink, c);
                    ++i;
                }
                break;
            case '\'':
                i = singleQuoted(i, sink);
                break;
            case '"':
                i = doubleQuoted(i + 1, sink);
                break;
            case '`':
                i = backquote(i, sink);
                break;
            case '$':
                i = dollar(i, false, sink);
                break;
            default:
                plain(sink, c, i);
                ++i;
            }
        }
        if (sink && sink->braceList)
            sink->expands = true;
        return i;
    }

    // Double-quoted text from `i` (after the opening quote) to the closing
    // one, or, with `toEnd`, the whole text (an unquoted here-document body).
    std::size_t doubleQuoted(std::size_t i, Sink* sink, bool toEnd = false)
    {
        while (i < n) {
            char c = t[i];
            if (c == '\\' && i + 1 < n) {
                char escaped = t[i + 1];
                if (escaped == '\n') {
                } else if (escaped == '$' || escaped == '`' || escaped == '"' || escaped == '\\') {
                    append(sink, escaped);
                } else {
                    append(sink, '\\');
                    append(sink, escaped);
                }
                i += 2;
            } else if (c == '"' && !toEnd) {
                return i + 1;
            } else if (c == '`') {
                i = backquote(i, sink);
            } else if (c == '$') {
                i = dollar(i, true, sink);
            } else {
                append(sink, c);
                ++i;
            }
        }
        if (!toEnd)
            grammar(); // never closed
        return n;
    }

private:
    struct HereDoc {
        std::string delimiter;
        bool stripTabs = false;
        bool quoted = false;
    };

    char at(std::size_t i) const { return i < n ? t[i] : '\0'; }

    // Outside what the reader follows: a syntax it does not model.
    void grammar()
    {
        if (!m_bodyLine)
            m_out.understood = false;
    }
    // An expansion or substitution whose effect the text does not show.
    void expansion() { m_out.understood = false; }

    bool enter()
    {
        if (++m_depth > maxDepth) {
            expansion();
            --m_depth;
            return false;
        }
        return true;
    }
    void leave() { --m_depth; }

    static void append(Sink* sink, char c)
    {
        if (sink)
            sink->text += c;
    }
    void appendRaw(Sink* sink, std::size_t from, std::size_t to)
    {
        if (sink) {
            sink->text += t.substr(from, std::min(to, n) - from);
            sink->expands = true;
        }
    }
    void plain(Sink* sink, char c, std::size_t i)
    {
        if (!sink)
            return;
        if (c == '*' || c == '?' || c == '[')
            sink->globs = true;
        if (c == '{')
            sink->braceOpen = true;
        if (sink->braceOpen && (c == ',' || (c == '.' && at(i + 1) == '.')))
            sink->braceList = true;
        sink->text += c;
    }

    std::size_t singleQuoted(std::size_t i, Sink* sink)
    {
        auto close = t.find('\'', i + 1);
        if (close == std::string_view::npos) {
            grammar();
            if (sink)
                sink->text += t.substr(i + 1);
            return n;
        }
        if (sink)
            sink->text += t.substr(i + 1, close - i - 1);
        return close + 1;
    }

    // "$(…)", "<(…)" or ">(…)" from `i`, the contents starting at `from`.
    std::size_t substitution(std::size_t i, std::size_t from, Sink* sink, bool arithmetic)
    {
        expansion();
        bool closed = false;
        std::size_t end = list(from, true, false, closed);
        if (!arithmetic) {
            std::size_t contentEnd = closed ? end - 1 : n;
            m_out.inner.push_back({ std::string(t.substr(from, contentEnd - from)), m_base + i, false });
        }
        appendRaw(sink, i, end);
        return end;
    }

    std::size_t backquote(std::size_t i, Sink* sink)
    {
        expansion();
        std::size_t j = i + 1;
        std::string body;
        while (j < n && t[j] != '`') {
            if (t[j] == '\\' && j + 1 < n) {
                char next = t[j + 1];
                if (next != '\\' && next != '`' && next != '$')
                    body += '\\';
                body += next;
                j += 2;
                continue;
            }
            body += t[j++];
        }
        std::size_t end = std::min(j + 1, n);
        m_out.inner.push_back({ std::move(body), m_base + i, false });
        appendRaw(sink, i, end);
        return end;
    }

    // From just after an opening "{" or "[" to just after its partner, as
    // bash matches them: quotes, escapes and nested expansions skipped.
    std::size_t matched(std::size_t j, char open, char close, bool quoted)
    {
        if (!enter())
            return n;
        int depth = 1;
        while (j < n) {
            char c = t[j];
            if (c == '\\') {
                j += 2;
            } else if (c == '\'') {
                auto end = t.find('\'', j + 1);
                j = end == std::string_view::npos ? n : end + 1;
            } else if (c == '"') {
                j = doubleQuoted(j + 1, nullptr);
            } else if (c == '`') {
                j = backquote(j, nullptr);
            } else if (c == '$') {
                j = dollar(j, quoted, nullptr);
            } else {
                if (c == open)
                    ++depth;
                else if (c == close && --depth == 0) {
                    leave();
                    return j + 1;
                }
                ++j;
            }
        }
        expansion(); // never closed
        leave();
        return n;
    }

    std::size_t dollar(std::size_t i, bool quoted, Sink* sink)
    {
        char next = at(i + 1);
        if (next == '(')
            return substitution(i, i + 2, sink, at(i + 2) == '(');
        if (next == '[') {
            expansion(); // arithmetic
            std::size_t end = matched(i + 2, '[', ']', quoted);
            appendRaw(sink, i, end);
            return end;
        }
        if (next == '{') {
            std::size_t end = matched(i + 2, '{', '}', quoted);
            if (end > n || t[end - 1] != '}' || !isPlainParameter(t.substr(i + 2, end - 1 - (i + 2))))
                expansion();
            appendRaw(sink, i, end);
            return end;
        }
        if (next == '\'' && !quoted) {
            expansion(); // ANSI-C quoting
            std::size_t j = i + 2;
            while (j < n && t[j] != '\'')
                j += t[j] == '\\' ? 2 : 1;
            std::size_t end = std::min(j + 1, n);
            appendRaw(sink, i, end);
            return end;
        }
        if (next == '"' && !quoted) {
            expansion(); // translated text
            return doubleQuoted(i + 2, sink);
        }
        if (isNameStart(next)) {
            std::size_t end = i + 1;
            while (end < n && isNameChar(t[end]))
                ++end;
            appendRaw(sink, i, end);
            return end;
        }
        if (isAsciiDigit(next) || isSpecialParameter(next)) {
            appendRaw(sink, i, i + 2);
            return i + 2;
        }
        if (static_cast<unsigned char>(next) >= 0x80) {
            // Bash may read a non-ASCII letter as part of a name.
            if (sink) {
                sink->text += '$';
                sink->expands = true;
            }
            return i + 1;
        }
        append(sink, '$');
        return i + 1;
    }

    // A redirection operator from `start` (its descriptor digits end at
    // `op`); a here-document operator also reads its delimiter word.
    std::size_t redirection(std::size_t start, std::size_t op, std::vector<HereDoc>& pending, bool record)
    {
        std::size_t length = 1;
        char c = t[op];
        char second = at(op + 1);
        bool hereDoc = false;
        bool stripTabs = false;
        if (c == '<') {
            if (second == '<') {
                if (at(op + 2) == '<') {
                    length = 3;
                } else {
                    hereDoc = true;
                    stripTabs = at(op + 2) == '-';
                    length = stripTabs ? 3 : 2;
                }
            } else if (second == '>' || second == '&') {
                length = 2;
            }
        } else if (second == '>' || second == '&' || second == '|') {
            length = 2;
        }
        std::size_t end = op + length;
        if (record)
            m_out.tokens.push_back({ ShellLexer::Kind::redirection, start, end });
        if (!hereDoc)
            return end;
        std::size_t i = end;
        while (i < n && (t[i] == ' ' || t[i] == '\t'))
            ++i;
        if (i >= n || isMeta(t[i])) {
            grammar(); // no delimiter
            return i;
        }
        Sink delimiter;
        std::size_t wordEnd = word(i, &delimiter);
        auto written = t.substr(i, wordEnd - i);
        bool quoted = written.find_first_of("'\"\\") != std::string_view::npos;
        // An empty delimiter ends the body at the first empty line, and one
        // that looks expanded is taken literally: both are easy to misread.
        if (delimiter.text.empty() || delimiter.expands || written.find('\n') != std::string_view::npos)
            grammar();
        if (record)
            m_out.tokens.push_back({ ShellLexer::Kind::word, i, wordEnd });
        pending.push_back({ std::move(delimiter.text), stripTabs, quoted });
        return wordEnd;
    }

    // The bodies of the here-documents whose operators the line just ended
    // held, in order. Each body line is also listed as a command line of its
    // own, so that a misread body can only make the line ask. An unquoted
    // body is expanded like double-quoted text; a backslash in it may join
    // lines or escape, which moves where the body ends.
    std::size_t bodies(std::size_t i, const std::vector<HereDoc>& pending)
    {
        for (const auto& doc : pending) {
            std::size_t bodyStart = i;
            std::size_t bodyEnd = n;
            while (i < n) {
                auto lineEnd = t.find('\n', i);
                if (lineEnd == std::string_view::npos)
                    lineEnd = n;
                auto line = t.substr(i, lineEnd - i);
                std::size_t lineStart = i;
                i = std::min(lineEnd + 1, n);
                if (doc.stripTabs) {
                    while (!line.empty() && line.front() == '\t') {
                        line.remove_prefix(1);
                        ++lineStart;
                    }
                }
                if (line == doc.delimiter) {
                    bodyEnd = lineStart;
                    break;
                }
                if (!doc.quoted && line.find('\\') != std::string_view::npos)
                    grammar();
                m_out.inner.push_back({ std::string(line), m_base + lineStart, true });
            }
            bodyEnd = std::min(bodyEnd, i);
            if (!doc.quoted && bodyEnd > bodyStart) {
                Reader body(t.substr(bodyStart, bodyEnd - bodyStart), m_out, m_bodyLine, m_base + bodyStart, m_depth);
                body.doubleQuoted(0, nullptr, true);
            }
        }
        return i;
    }

    std::string_view t;
    std::size_t n;
    ShellLexer::Lexed& m_out;
    bool m_bodyLine;
    std::size_t m_base;
    int m_depth;
};

} // namespace

ShellLexer::Lexed ShellLexer::lex(std::string_view text, bool bodyLine)
{
    Lexed lexed;
    Reader reader(text, lexed, bodyLine);
    bool closed = false;
    reader.list(0, false, true, closed);
    return lexed;
}

ShellLexer::Unquoted ShellLexer::unquote(std::string_view word)
{
    Lexed ignored;
    Reader reader(word, ignored, true);
    Reader::Sink sink;
    reader.word(0, &sink, false);
    return { std::move(sink.text), sink.expands, sink.globs };
}

} // namespace zephra
