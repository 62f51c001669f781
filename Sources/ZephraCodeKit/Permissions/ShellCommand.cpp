#include "ZephraCodeKit/Permissions/ShellCommand.h"

#include <array>
#include <cctype>
#include <memory>
#include <optional>

// The scanner works on bytes. Every character it reacts to is ASCII, and in
// UTF-8 no byte of a longer sequence is ASCII, so this is a scan of Unicode
// scalars; grapheme clusters would glue a quote or a line feed to the mark or
// carriage return before it and hide what bash sees. The only line break is
// the line feed, as for bash.
namespace zephra {

namespace {

constexpr int maxNesting = 8;

bool isBlank(char c) { return c == ' ' || c == '\t'; }
bool isAsciiAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// Bash's metacharacters, which end an unquoted word.
bool isMeta(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == ';' || c == '&' || c == '|' || c == '<' || c == '>' || c == '('
        || c == ')';
}

// Ends of the quoted and expanded parts of a word, each starting at `i`;
// an unclosed part runs to the end of the text.
std::size_t singleQuoteEnd(std::string_view t, std::size_t i)
{
    auto close = t.find('\'', i + 1);
    return close == std::string_view::npos ? t.size() : close + 1;
}

std::size_t ansiCEnd(std::string_view t, std::size_t i)
{
    std::size_t j = i + 2;
    while (j < t.size() && t[j] != '\'')
        j += t[j] == '\\' ? 2 : 1;
    return std::min(j + 1, t.size());
}

std::size_t backquoteEnd(std::string_view t, std::size_t i)
{
    std::size_t j = i + 1;
    while (j < t.size() && t[j] != '`')
        j += t[j] == '\\' ? 2 : 1;
    return std::min(j + 1, t.size());
}

std::size_t nestedEnd(std::string_view t, std::size_t i, char open, char close);

std::size_t doubleQuoteEnd(std::string_view t, std::size_t i)
{
    std::size_t j = i + 1;
    while (j < t.size()) {
        char c = t[j];
        if (c == '\\') {
            j += 2;
        } else if (c == '"') {
            return j + 1;
        } else if (c == '`') {
            j = backquoteEnd(t, j);
        } else if (c == '$' && j + 1 < t.size() && (t[j + 1] == '(' || t[j + 1] == '{')) {
            j = nestedEnd(t, j + 2, t[j + 1], t[j + 1] == '(' ? ')' : '}');
        } else {
            ++j;
        }
    }
    return t.size();
}

// From just after an opening "(", "{" or "[" to just after its partner.
std::size_t nestedEnd(std::string_view t, std::size_t i, char open, char close)
{
    int depth = 1;
    while (i < t.size()) {
        char c = t[i];
        if (c == '\\') {
            i += 2;
        } else if (c == '\'') {
            i = singleQuoteEnd(t, i);
        } else if (c == '"') {
            i = doubleQuoteEnd(t, i);
        } else if (c == '`') {
            i = backquoteEnd(t, i);
        } else {
            if (c == open)
                ++depth;
            else if (c == close && --depth == 0)
                return i + 1;
            ++i;
        }
    }
    return t.size();
}

struct Token {
    std::string_view text; // as written
    std::size_t start = 0;

    // Quotes removed, as bash passes the word on; read on first use, since
    // most checks look at a few words only.
    const ShellCommand::Word& parsed() const
    {
        if (!m_parsed)
            m_parsed = ShellCommand::parse(text);
        return *m_parsed;
    }
    std::string_view word() const { return parsed().text; }

private:
    mutable std::optional<ShellCommand::Word> m_parsed;
};

bool allDigits(std::string_view text)
{
    for (char c : text) {
        if (!isAsciiDigit(c))
            return false;
    }
    return true;
}

// Splits one simple command into its words as bash does: at unquoted blanks,
// and before a redirection operator unless only descriptor digits precede it
// ("hi>out" is "hi" and ">out"). Quoted parts, substitutions and expansions
// stay whole; a redirection target written next to its operator stays with it.
std::vector<Token> tokens(std::string_view text)
{
    std::vector<Token> result;
    const std::size_t n = text.size();
    std::size_t i = 0;
    auto isBreak = [](char c) { return c == ' ' || c == '\t' || c == '\n'; };
    while (i < n) {
        while (i < n && isBreak(text[i]))
            ++i;
        if (i >= n)
            break;
        std::size_t start = i;
        while (i < n) {
            char c = text[i];
            char next = i + 1 < n ? text[i + 1] : '\0';
            if (isBreak(c))
                break;
            if (c == '\\') {
                i += 2;
            } else if (c == '\'') {
                i = singleQuoteEnd(text, i);
            } else if (c == '"') {
                i = doubleQuoteEnd(text, i);
            } else if (c == '`') {
                i = backquoteEnd(text, i);
            } else if (c == '$' && next == '\'') {
                i = ansiCEnd(text, i);
            } else if (c == '$' && (next == '(' || next == '{' || next == '[')) {
                i = nestedEnd(text, i + 2, next, next == '(' ? ')' : next == '{' ? '}' : ']');
            } else if ((c == '<' || c == '>') && next == '(') {
                i = nestedEnd(text, i + 2, '(', ')');
            } else if (c == '<' || c == '>' || (c == '&' && next == '>')) {
                if (i > start && !allDigits(text.substr(start, i - start)))
                    break;
                ++i;
                char second = i < n ? text[i] : '\0';
                if (c == '&') {
                    i += (i + 1 < n && text[i + 1] == '>') ? 2 : 1;
                } else if (c == '>') {
                    if (second == '>' || second == '|' || second == '&')
                        ++i;
                } else if (second == '<') {
                    ++i;
                    if (i < n && (text[i] == '<' || text[i] == '-'))
                        ++i;
                } else if (second == '>' || second == '&') {
                    ++i;
                }
            } else {
                ++i;
            }
        }
        i = std::min(i, n);
        Token token;
        token.text = text.substr(start, i - start);
        token.start = start;
        result.push_back(std::move(token));
    }
    return result;
}

// A command line cut into the simple commands bash may run.
class Scanner {
public:
    Scanner(std::string_view text, std::vector<std::string>& segments, bool& analyzable, bool& writes, int depth,
        bool isolatedLine = false)
        : m_text(text)
        , m_segments(segments)
        , m_analyzable(analyzable)
        , m_writes(writes)
        , m_depth(depth)
        , m_isolatedLine(isolatedLine)
    {
    }

    void run() { scanList(0, false); }

private:
    struct HereDoc {
        std::string delimiter;
        bool stripTabs = false;
    };

    char at(std::size_t i) const { return i < m_text.size() ? m_text[i] : '\0'; }

    // A blank escaped by a backslash belongs to the word ("-\\ #x" is one word).
    static bool atWordStart(const std::string& current)
    {
        if (current.empty())
            return true;
        if (!isBlank(current.back()))
            return false;
        std::size_t backslashes = 0;
        for (auto k = current.size() - 1; k > 0 && current[k - 1] == '\\'; --k)
            ++backslashes;
        return backslashes % 2 == 0;
    }

    // "${…}" whose evaluation can run code kept in a variable: a subscript
    // or a substring offset is arithmetic ("a[$(cmd)]" in a value runs cmd),
    // "${!x}" takes a name from a value, and "${x@P}" expands a prompt.
    // Plain names and the default, pattern and case operators only expand.
    void checkParameter(std::size_t i)
    {
        std::size_t j = i + 2;
        char c = at(j);
        if (c == '!') {
            m_analyzable = false;
            return;
        }
        if (c == '#') {
            ++j;
            if (at(j) == '}')
                return;
            c = at(j);
        }
        if (c == '_' || isAsciiAlpha(c)) {
            while (at(j) == '_' || isAsciiAlpha(at(j)) || isAsciiDigit(at(j)))
                ++j;
        } else if (isAsciiDigit(c)) {
            while (isAsciiDigit(at(j)))
                ++j;
        } else if (c != '\0' && std::string_view("@*#?$!-").find(c) != std::string_view::npos) {
            ++j;
        } else {
            m_analyzable = false;
            return;
        }
        char op = at(j);
        if (op == '}')
            return;
        if (op == ':') {
            char second = at(j + 1);
            if (second == '-' || second == '=' || second == '?' || second == '+')
                return;
            m_analyzable = false;
            return;
        }
        if (op != '\0' && std::string_view("-=?+#%/^,").find(op) != std::string_view::npos)
            return;
        m_analyzable = false;
    }

    // "$[…]" is arithmetic, and "${" may be; both can run code.
    void checkDollar(std::size_t i)
    {
        if (at(i + 1) == '[')
            m_analyzable = false;
        else if (at(i + 1) == '{')
            checkParameter(i);
    }

    void endSegment(std::string& current)
    {
        m_segments.push_back(std::move(current));
        current.clear();
    }

    // Another command line inside this one (substitution contents, a body
    // line of a here-document): its commands join the list.
    void scanInner(std::string_view text, bool isolatedLine)
    {
        if (m_depth >= maxNesting) {
            m_analyzable = false;
            return;
        }
        Scanner inner(text, m_segments, m_analyzable, m_writes, m_depth + 1, isolatedLine);
        inner.run();
    }

    // Scans to the end of the text or, when `untilParen`, to the ")" that
    // closes the "$(" being read; returns the position after it.
    std::size_t scanList(std::size_t i, bool untilParen)
    {
        std::string current;
        int groupDepth = 0;
        int wordParens = 0;
        char quote = 0;
        const std::size_t n = m_text.size();
        while (i < n) {
            char c = m_text[i];
            if (quote == '\'') {
                current += c;
                if (c == '\'')
                    quote = 0;
                ++i;
                continue;
            }
            if (c == '\\') {
                current.append(m_text.substr(i, 2));
                i += 2;
                continue;
            }
            if (quote == '"') {
                if (c == '"') {
                    quote = 0;
                    current += c;
                    ++i;
                } else if (c == '`') {
                    i = scanBackquote(i, current);
                } else if (c == '$' && at(i + 1) == '(') {
                    i = scanSubstitution(i, current);
                } else {
                    if (c == '$')
                        checkDollar(i);
                    current += c;
                    ++i;
                }
                continue;
            }
            if (c == '#' && atWordStart(current)) {
                while (i < n && m_text[i] != '\n')
                    ++i;
                continue;
            }
            if (c == '$' && at(i + 1) == '\'') {
                i = scanAnsiC(i, current);
                continue;
            }
            if (c == '\'' || c == '"') {
                quote = c;
                current += c;
                ++i;
                continue;
            }
            if (c == '`') {
                i = scanBackquote(i, current);
                continue;
            }
            if ((c == '$' || c == '<' || c == '>') && at(i + 1) == '(') {
                if (c == '>')
                    m_writes = true;
                i = scanSubstitution(i, current);
                continue;
            }
            if (c == '$')
                checkDollar(i);
            if (c == '>') {
                i = scanOutputRedirection(i, current);
                continue;
            }
            if (c == '<' && at(i + 1) == '<' && at(i + 2) == '<') {
                current.append("<<<"); // a here-string: its word is read normally
                i += 3;
                continue;
            }
            if (c == '<' && at(i + 1) == '<') {
                i = scanHereDocOperator(i, current);
                continue;
            }
            if (c == '&') {
                if (at(i + 1) == '&') {
                    endSegment(current);
                    i += 2;
                } else if (!current.empty() && (current.back() == '>' || current.back() == '<')) {
                    current += c;
                    ++i;
                } else if (at(i + 1) == '>') {
                    current += c;
                    m_writes = true;
                    ++i;
                } else {
                    endSegment(current);
                    ++i;
                }
                continue;
            }
            if (c == '|') {
                endSegment(current);
                i += (at(i + 1) == '|' || at(i + 1) == '&') ? 2 : 1;
                continue;
            }
            if (c == ';') {
                endSegment(current);
                ++i;
                continue;
            }
            if (c == '\n') {
                endSegment(current);
                i = readHereDocBodies(i + 1);
                continue;
            }
            if (c == '(') {
                // At a word start it opens a subshell; inside a word it belongs
                // to a function definition, an array or an extended glob.
                if (atWordStart(current)) {
                    endSegment(current);
                    ++groupDepth;
                } else {
                    current += c;
                    ++wordParens;
                }
                ++i;
                continue;
            }
            if (c == ')') {
                if (wordParens > 0) {
                    --wordParens;
                    current += c;
                    ++i;
                    continue;
                }
                endSegment(current);
                ++i;
                if (groupDepth > 0)
                    --groupDepth;
                else if (untilParen)
                    return i;
                continue;
            }
            current += c;
            ++i;
        }
        if (quote && !m_isolatedLine)
            m_analyzable = false;
        if (untilParen)
            m_analyzable = false; // the substitution never closed
        endSegment(current);
        return n;
    }

    std::size_t scanSubstitution(std::size_t i, std::string& current)
    {
        m_analyzable = false;
        if (m_depth >= maxNesting) {
            current.append(m_text.substr(i));
            return m_text.size();
        }
        Scanner inner(m_text, m_segments, m_analyzable, m_writes, m_depth + 1);
        inner.m_hereDocs = std::move(m_hereDocs);
        std::size_t end = inner.scanList(i + 2, true);
        m_hereDocs = std::move(inner.m_hereDocs);
        current.append(m_text.substr(i, end - i));
        return end;
    }

    std::size_t scanBackquote(std::size_t i, std::string& current)
    {
        m_analyzable = false;
        std::size_t j = i + 1;
        std::string body;
        while (j < m_text.size() && m_text[j] != '`') {
            if (m_text[j] == '\\' && j + 1 < m_text.size()) {
                char next = m_text[j + 1];
                if (next != '\\' && next != '`' && next != '$')
                    body += '\\';
                body += next;
                j += 2;
                continue;
            }
            body += m_text[j++];
        }
        std::size_t end = std::min(j + 1, m_text.size());
        current.append(m_text.substr(i, end - i));
        scanInner(body, false);
        return end;
    }

    // $'…': backslash escapes included, so "\'" does not end it.
    std::size_t scanAnsiC(std::size_t i, std::string& current)
    {
        m_analyzable = false;
        std::size_t j = i + 2;
        while (j < m_text.size() && m_text[j] != '\'')
            j += m_text[j] == '\\' ? 2 : 1;
        std::size_t end = std::min(j + 1, m_text.size());
        current.append(m_text.substr(i, end - i));
        return end;
    }

    std::size_t scanOutputRedirection(std::size_t i, std::string& current)
    {
        char next = at(i + 1);
        if (next == '&') {
            // ">&" with digits or "-" duplicates or closes a descriptor; with
            // a file name it writes the file, as "&>" does.
            if (!targetIsDescriptor(i + 2) && !targetIsDevNull(i + 2))
                m_writes = true;
            current += ">&";
            return i + 2;
        }
        std::size_t targetStart = (next == '>' || next == '|') ? i + 2 : i + 1;
        if (!targetIsDevNull(targetStart))
            m_writes = true;
        current.append(m_text.substr(i, targetStart - i));
        return targetStart;
    }

    std::string_view targetAt(std::size_t from) const
    {
        while (from < m_text.size() && isBlank(m_text[from]))
            ++from;
        std::size_t end = from;
        while (end < m_text.size() && !isMeta(m_text[end]))
            ++end;
        return m_text.substr(from, end - from);
    }

    bool targetIsDescriptor(std::size_t from) const
    {
        auto target = targetAt(from);
        return target == "-" || (!target.empty() && allDigits(target)) || (target.size() > 1 && allDigits(target.substr(0, target.size() - 1)) && target.back() == '-');
    }

    bool targetIsDevNull(std::size_t from) const
    {
        while (from < m_text.size() && m_text[from] == ' ')
            ++from;
        std::size_t end = from;
        while (end < m_text.size()) {
            char c = m_text[end];
            if (c == ' ' || c == '\t' || c == '\n' || c == ';' || c == '&' || c == '|')
                break;
            ++end;
        }
        return m_text.substr(from, end - from) == "/dev/null";
    }

    // "<<" or "<<-" and its delimiter word; the body starts after the next
    // line feed.
    std::size_t scanHereDocOperator(std::size_t i, std::string& current)
    {
        std::size_t j = i + 2;
        bool stripTabs = at(j) == '-';
        if (stripTabs)
            ++j;
        while (j < m_text.size() && isBlank(m_text[j]))
            ++j;
        std::string delimiter;
        char quote = 0;
        while (j < m_text.size()) {
            char c = m_text[j];
            if (quote) {
                if (c == quote)
                    quote = 0;
                else
                    delimiter += c;
                ++j;
            } else if (c == '\'' || c == '"') {
                quote = c;
                ++j;
            } else if (c == '\\' && j + 1 < m_text.size()) {
                delimiter += m_text[j + 1];
                j += 2;
            } else if (isMeta(c)) {
                break;
            } else {
                delimiter += c;
                ++j;
            }
        }
        current.append(m_text.substr(i, j - i));
        if (!delimiter.empty())
            m_hereDocs.push_back({ std::move(delimiter), stripTabs });
        return j;
    }

    // Each body line is read as a command line of its own: bash runs the
    // substitutions of an unquoted body, and reading every line keeps a
    // misread operator (a "<<" shift inside arithmetic) from hiding anything.
    // Quotes never carry from one body line to the next.
    std::size_t readHereDocBodies(std::size_t i)
    {
        auto pending = std::move(m_hereDocs);
        m_hereDocs.clear();
        for (const auto& doc : pending) {
            while (i < m_text.size()) {
                auto lineEnd = m_text.find('\n', i);
                if (lineEnd == std::string_view::npos)
                    lineEnd = m_text.size();
                auto line = m_text.substr(i, lineEnd - i);
                i = std::min(lineEnd + 1, m_text.size());
                auto compared = line;
                if (doc.stripTabs) {
                    while (!compared.empty() && compared.front() == '\t')
                        compared.remove_prefix(1);
                }
                if (compared == doc.delimiter)
                    break;
                scanInner(line, true);
            }
        }
        return i;
    }

    std::string_view m_text;
    std::vector<std::string>& m_segments;
    bool& m_analyzable;
    bool& m_writes;
    int m_depth;
    bool m_isolatedLine;
    std::vector<HereDoc> m_hereDocs;
};

bool startsWithDash(std::string_view token) { return token.starts_with('-'); }

bool isDecimalInteger(std::string_view text)
{
    if (text.starts_with('-') || text.starts_with('+'))
        text.remove_prefix(1);
    if (text.empty())
        return false;
    for (char c : text) {
        if (!isAsciiDigit(c))
            return false;
    }
    return true;
}

bool isDuration(std::string_view text)
{
    if (text.empty())
        return false;
    std::size_t i = 0;
    while (i < text.size() && (isAsciiDigit(text[i]) || text[i] == '.'))
        ++i;
    if (i == 0)
        return false;
    if (i == text.size())
        return true;
    return i + 1 == text.size() && (text[i] == 's' || text[i] == 'm' || text[i] == 'h' || text[i] == 'd');
}

// Tokens "xargs" takes for itself before the command it runs; absent when
// it runs no command of the line's own.
std::optional<std::size_t> xargsOptionCount(const std::vector<Token>& toks)
{
    static constexpr std::string_view shortWithArgument = "adEILnPs";
    static constexpr std::string_view shortOptionalArgument = "eil";
    static constexpr std::string_view shortFlags = "0oprtx";
    static constexpr std::array<std::string_view, 6> longWithArgument { "--arg-file", "--delimiter", "--max-args",
        "--max-procs", "--max-chars", "--process-slot-var" };
    std::size_t i = 1;
    while (i < toks.size()) {
        auto token = toks[i].word();
        if (token == "--")
            return i + 1 < toks.size() ? std::optional(i + 1) : std::nullopt;
        if (!token.starts_with('-') || token == "-")
            return i;
        if (token.starts_with("--")) {
            bool takesNext = false;
            for (auto name : longWithArgument) {
                if (token == name)
                    takesNext = true;
            }
            i += takesNext ? 2 : 1;
            continue;
        }
        std::size_t consumed = 1;
        for (std::size_t k = 1; k < token.size(); ++k) {
            char c = token[k];
            if (shortWithArgument.find(c) != std::string_view::npos) {
                if (k + 1 == token.size())
                    consumed = 2;
                break;
            }
            if (shortOptionalArgument.find(c) != std::string_view::npos)
                break;
            if (shortFlags.find(c) == std::string_view::npos)
                return std::nullopt;
        }
        i += consumed;
    }
    return std::nullopt;
}

// Tokens "env" takes for itself; absent for an option we cannot follow
// (a split string). `changesFolder`: the command runs in another folder, so
// its relative operands name unknown paths.
std::optional<std::size_t> envOptionCount(const std::vector<Token>& toks, bool& changesFolder)
{
    std::size_t i = 1;
    while (i < toks.size()) {
        auto token = toks[i].word();
        if (token == "--")
            return i + 1;
        if (!token.starts_with('-'))
            return i;
        if (token == "-" || token == "-i" || token == "-0" || token == "-v" || token == "--ignore-environment"
            || token == "--null" || token == "--debug" || token.starts_with("--default-signal")
            || token.starts_with("--ignore-signal") || token.starts_with("--block-signal")
            || token.starts_with("--unset=") || (token.starts_with("-u") && token.size() > 2)) {
            ++i;
            continue;
        }
        if (token == "-u" || token == "--unset") {
            i += 2;
            continue;
        }
        if (token == "-C" || token == "--chdir") {
            changesFolder = true;
            i += 2;
            continue;
        }
        if (token.starts_with("--chdir=") || (token.starts_with("-C") && token.size() > 2)) {
            changesFolder = true;
            ++i;
            continue;
        }
        return std::nullopt;
    }
    return i;
}

struct Stripped {
    std::string text;
    bool operandsFromInput = false;
};

std::size_t leadingCount(std::string_view first, const std::vector<Token>& toks, bool& fromInput, bool& stop)
{
    auto count = toks.size();
    auto second = count > 1 ? toks[1].word() : std::string_view();
    if (ShellCommand::isSafeEnvAssignment(first))
        return 1;
    // Bash finds a quoted or escaped program name all the same ("\\nohup").
    std::string_view name = toks[0].word();
    // Reserved words that only open or close a compound command.
    static constexpr std::array<std::string_view, 14> keywords { "if", "then", "elif", "else", "fi", "do", "done",
        "while", "until", "!", "{", "}", "esac", "coproc" };
    for (auto keyword : keywords) {
        if (first == keyword)
            return 1;
    }
    if (name == "nohup" || name == "builtin" || name == "noglob")
        return 1;
    if (name == "time")
        return second == "-p" ? 2 : 1;
    if (name == "function")
        return count > 1 ? 2 : 1;
    // A function definition: "f()" or "f(){".
    if (first.size() > 2 && first.find("()") != std::string_view::npos && first.find("()") > 0)
        return 1;
    if (name == "command") {
        if (count > 1 && !startsWithDash(second))
            return 1;
        if ((second == "-p" || second == "--") && count > 2)
            return 2;
        stop = true;
        return 0;
    }
    if (name == "exec") {
        std::size_t i = 1;
        while (i < count && startsWithDash(toks[i].word())) {
            auto option = toks[i].word();
            if (option == "--") {
                ++i;
                break;
            }
            i += option == "-a" ? 2 : 1;
        }
        if (i >= count) {
            stop = true;
            return 0;
        }
        return i;
    }
    if (name == "xargs") {
        auto options = xargsOptionCount(toks);
        if (!options || *options >= count) {
            stop = true;
            return 0;
        }
        fromInput = true;
        return *options;
    }
    if (name == "env") {
        bool changesFolder = false;
        auto options = envOptionCount(toks, changesFolder);
        // Without a command, env lists the environment: keep it whole.
        if (!options || *options >= count) {
            stop = true;
            return 0;
        }
        if (changesFolder)
            fromInput = true;
        return *options;
    }
    if (name == "nice") {
        if (count == 1)
            return 1;
        if (second == "-n" && count > 2)
            return 3;
        if (startsWithDash(second))
            return isDecimalInteger(second.substr(1)) ? 2 : 1;
        return 1;
    }
    if (name == "timeout") {
        if (count == 1)
            return 1;
        std::size_t i = 1;
        while (i < count) {
            auto token = toks[i].word();
            if (startsWithDash(token)) {
                bool takesValue = token == "-s" || token == "--signal" || token == "-k" || token == "--kill-after";
                i += (takesValue && i + 1 < count) ? 2 : 1;
                continue;
            }
            return isDuration(token) ? i + 1 : i;
        }
        return count;
    }
    if (name == "stdbuf") {
        if (count == 1)
            return 1;
        std::size_t i = 1;
        while (i < count && startsWithDash(toks[i].word()))
            ++i;
        return i;
    }
    stop = true;
    return 0;
}

Stripped stripWrappers(std::string_view segment)
{
    Stripped result;
    std::string_view text = segment;
    while (true) {
        auto toks = tokens(text);
        if (toks.empty())
            break;
        bool stop = false;
        auto drop = leadingCount(toks[0].text, toks, result.operandsFromInput, stop);
        if (stop || drop == 0)
            break;
        if (drop >= toks.size()) {
            text = {};
            break;
        }
        text = text.substr(toks[drop].start);
    }
    result.text = std::string(text);
    return result;
}

std::string_view trimBlanks(std::string_view text)
{
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

std::string_view baseName(std::string_view path)
{
    auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Command text that a subcommand hands to a shell of its own: the script of
// "eval", "sh -c", "trap", or what "find -exec" runs.
struct Nested {
    std::string text;
    bool known = true;
    bool operandsFromInput = false;
};

std::vector<Nested> nestedCommands(std::string_view subcommand)
{
    std::vector<Nested> result;
    auto toks = tokens(subcommand);
    if (toks.empty())
        return result;
    auto first = ShellCommand::parse(toks[0].text).text;
    auto joined = [&](std::size_t from, std::size_t to) {
        Nested nested;
        for (std::size_t i = from; i < to; ++i) {
            auto word = ShellCommand::parse(toks[i].text);
            if (word.expands)
                nested.known = false;
            if (!nested.text.empty())
                nested.text += ' ';
            nested.text += word.text;
        }
        return nested;
    };

    // Programs that run the rest of their words as a command of its own, with
    // other rights or as an applet: that command is judged too.
    auto name = baseName(first);
    if ((name == "sudo" || name == "doas" || name == "busybox") && toks.size() > 1) {
        std::size_t i = 1;
        bool changesFolder = false;
        if (name != "busybox") {
            static constexpr std::string_view withValue = "ugCDhprtUTR";
            while (i < toks.size() && toks[i].word().starts_with('-') && toks[i].word().size() > 1) {
                const std::string option(toks[i].word());
                ++i;
                if (option == "--")
                    break;
                if (option.starts_with("--")) {
                    if (option.find('=') == std::string::npos
                        && (option == "--user" || option == "--group" || option == "--chdir" || option == "--host"
                            || option == "--prompt" || option == "--role" || option == "--type"
                            || option == "--other-user" || option == "--command-timeout" || option == "--chroot"
                            || option == "--close-from"))
                        ++i;
                    changesFolder = changesFolder || option.starts_with("--chdir") || option.starts_with("--chroot");
                    continue;
                }
                for (std::size_t k = 1; k < option.size(); ++k) {
                    if (withValue.find(option[k]) != std::string_view::npos) {
                        changesFolder = changesFolder || option[k] == 'D' || option[k] == 'R';
                        if (k + 1 == option.size())
                            ++i;
                        break;
                    }
                }
            }
        }
        if (i < toks.size()) {
            Nested nested;
            nested.text = std::string(subcommand.substr(toks[i].start));
            nested.operandsFromInput = changesFolder;
            result.push_back(std::move(nested));
        }
        return result;
    }
    if (name == "su") {
        for (std::size_t i = 1; i + 1 < toks.size(); ++i) {
            if (toks[i].word() == "-c" || toks[i].word() == "--command") {
                result.push_back(joined(i + 1, i + 2));
                break;
            }
        }
        return result;
    }
    if (first == "eval" && toks.size() > 1) {
        result.push_back(joined(1, toks.size()));
        return result;
    }
    if (first == "trap" && toks.size() > 2) {
        std::size_t i = 1;
        if (toks[i].text == "--")
            ++i;
        if (i + 1 < toks.size() && !toks[i].text.starts_with('-'))
            result.push_back(joined(i, i + 1));
        return result;
    }
    static constexpr std::array<std::string_view, 6> shells { "sh", "bash", "dash", "zsh", "ksh", "mksh" };
    bool isShell = false;
    for (auto shell : shells) {
        if (baseName(first) == shell)
            isShell = true;
    }
    if (isShell) {
        bool sawC = false;
        for (std::size_t i = 1; i < toks.size(); ++i) {
            auto token = toks[i].text;
            if (token == "-o" || token == "+o" || token == "--rcfile" || token == "--init-file") {
                ++i;
                continue;
            }
            if ((token.starts_with('-') || token.starts_with('+')) && token.size() > 1) {
                if (!token.starts_with("--") && token.find('c') != std::string_view::npos)
                    sawC = true;
                continue;
            }
            if (sawC)
                result.push_back(joined(i, i + 1));
            break;
        }
        return result;
    }
    if (first == "find") {
        for (std::size_t i = 1; i < toks.size(); ++i) {
            auto word = ShellCommand::parse(toks[i].text).text;
            if (word != "-exec" && word != "-execdir" && word != "-ok" && word != "-okdir")
                continue;
            std::size_t end = i + 1;
            while (end < toks.size()) {
                auto text = ShellCommand::parse(toks[end].text).text;
                if (text == ";" || text == "\\;" || text == "+")
                    break;
                ++end;
            }
            Nested nested;
            for (std::size_t k = i + 1; k < end; ++k) {
                if (!nested.text.empty())
                    nested.text += ' ';
                nested.text += toks[k].text;
            }
            nested.operandsFromInput = true;
            if (!nested.text.empty())
                result.push_back(std::move(nested));
            i = end;
        }
    }
    return result;
}

// Work allowed for one line, so that a hostile line cannot make the analysis
// grow faster than the line: nested "eval $(…)" would otherwise be read again
// at every level. Past the bound the rest is unknown and the line asks.
struct Budget {
    std::size_t bytes = 0;
    std::size_t subcommands = 0;
    bool exceeded = false;

    bool take(std::size_t size)
    {
        if (exceeded || size > bytes || subcommands == 0) {
            exceeded = true;
            return false;
        }
        bytes -= size;
        return true;
    }
};

void analyzeInto(std::string_view command, ShellCommand::Analysis& analysis, bool fromInput, int depth, Budget& budget)
{
    if (!budget.take(command.size()))
        return;
    std::vector<std::string> segments;
    bool analyzable = true;
    bool writes = false;
    Scanner(command, segments, analyzable, writes, depth).run();
    analysis.isAnalyzable = analysis.isAnalyzable && analyzable;
    analysis.writesViaRedirect = analysis.writesViaRedirect || writes;
    for (const auto& segment : segments) {
        if (!budget.take(segment.size()))
            return;
        auto trimmed = trimBlanks(segment);
        auto firstWord = trimmed.substr(0, std::min(trimmed.find_first_of(" \t\n"), trimmed.size()));
        if (firstWord == "while" || firstWord == "until" || firstWord == "for" || firstWord == "select"
            || firstWord == "function" || firstWord == "trap" || trimmed.find("()") != std::string_view::npos)
            analysis.mayRepeat = true;
        auto stripped = stripWrappers(trimmed);
        if (stripped.text.empty())
            continue;
        --budget.subcommands;
        bool operandsFromInput = fromInput || stripped.operandsFromInput;
        auto nested = nestedCommands(stripped.text);
        analysis.subcommands.push_back(std::move(stripped.text));
        analysis.operandsFromInput.push_back(operandsFromInput);
        for (auto& inner : nested) {
            if (!inner.known || depth >= maxNesting) {
                analysis.isAnalyzable = false;
                if (depth >= maxNesting)
                    continue;
            }
            analyzeInto(inner.text, analysis, operandsFromInput || inner.operandsFromInput, depth + 1, budget);
            if (budget.exceeded)
                return;
        }
    }
}

// Redirection operators, longest first where one is a prefix of another.
constexpr std::array<std::string_view, 12> redirectionOperators { "<<<", "<<-", "<<", "<>", "<&", ">&", "&>>", "&>",
    ">>", ">|", "<", ">" };

std::optional<std::size_t> redirectionLength(std::string_view token, std::string_view& op)
{
    std::size_t digits = 0;
    while (digits < token.size() && isAsciiDigit(token[digits]))
        ++digits;
    auto rest = token.substr(digits);
    if (rest.starts_with("<(") || rest.starts_with(">("))
        return std::nullopt; // a process substitution is a word
    for (auto candidate : redirectionOperators) {
        if (rest.starts_with(candidate)) {
            op = candidate;
            return digits + candidate.size();
        }
    }
    return std::nullopt;
}

bool isAllDigits(std::string_view text)
{
    if (text.empty())
        return false;
    for (char c : text) {
        if (!isAsciiDigit(c))
            return false;
    }
    return true;
}

} // namespace

bool ShellCommand::isAssignment(std::string_view token)
{
    auto equals = token.find('=');
    if (equals == std::string_view::npos || equals == 0)
        return false;
    auto name = token.substr(0, equals);
    if (name.ends_with('+'))
        name.remove_suffix(1);
    if (name.empty() || isAsciiDigit(name.front()))
        return false;
    for (char c : name) {
        if (!isAsciiAlpha(c) && !isAsciiDigit(c) && c != '_')
            return false;
    }
    return true;
}

bool ShellCommand::isSafeEnvAssignment(std::string_view token)
{
    auto equals = token.find('=');
    if (equals == std::string_view::npos || equals == 0)
        return false;
    auto name = token.substr(0, equals);
    // Bash takes only ASCII names as assignments; anything else is a command.
    if (isAsciiDigit(name.front()))
        return false;
    for (char c : name) {
        if (!isAsciiAlpha(c) && !isAsciiDigit(c) && c != '_')
            return false;
    }
    // Names through which the shell or a program the read-only tests spare
    // runs code of someone else's choosing.
    static constexpr std::array<std::string_view, 9> riskyNames { "PATH", "IFS", "BASH_ENV", "ENV", "SHELL", "HOME",
        "CDPATH", "XDG_CONFIG_HOME", "PAGER" };
    static constexpr std::array<std::string_view, 8> riskyPrefixes { "LD_", "DYLD_", "PYTHON", "RUBY", "PERL",
        "NODE_OPTIONS", "GIT_", "LESS" };
    for (auto risky : riskyNames) {
        if (name == risky)
            return false;
    }
    for (auto prefix : riskyPrefixes) {
        if (name.starts_with(prefix))
            return false;
    }
    return true;
}

ShellCommand::Analysis ShellCommand::analyze(std::string_view command)
{
    Analysis analysis;
    Budget budget { 16 * command.size() + 16384, 4096 };
    analyzeInto(command, analysis, false, 0, budget);
    if (budget.exceeded) {
        analysis.isAnalyzable = false;
        analysis.isTruncated = true;
    }
    return analysis;
}

// Quote removal as bash does it, over the whole word: single quotes, double
// quotes, "$\"…\"" and backslash escapes each contribute their literal text.
// What bash would still expand (parameters, substitutions, arithmetic,
// ANSI-C quoting, braces) makes the word `expands`; its text then keeps that
// part as written, so a leading "$HOME" stays for the path policy.
ShellCommand::Word ShellCommand::parse(std::string_view token)
{
    Word word;
    auto& text = word.text;
    const std::size_t n = token.size();
    bool braceOpen = false;
    bool braceList = false;
    auto dollar = [&](std::size_t i, bool quoted) -> std::size_t {
        char next = i + 1 < n ? token[i + 1] : '\0';
        if (next == '(' || next == '{' || next == '[') {
            std::size_t end = nestedEnd(token, i + 2, next, next == '(' ? ')' : next == '{' ? '}' : ']');
            auto part = token.substr(i, end - i);
            word.expands = true;
            text += part;
            return end;
        }
        if (next == '\'' && !quoted) {
            std::size_t end = ansiCEnd(token, i);
            word.expands = true;
            text += token.substr(i, end - i);
            return end;
        }
        if (next == '_' || isAsciiAlpha(next)) {
            std::size_t end = i + 1;
            while (end < n && (token[end] == '_' || isAsciiAlpha(token[end]) || isAsciiDigit(token[end])))
                ++end;
            word.expands = true;
            text += token.substr(i, end - i);
            return end;
        }
        if (isAsciiDigit(next) || (next != '\0' && std::string_view("@*#?$!-").find(next) != std::string_view::npos)) {
            word.expands = true;
            text += token.substr(i, 2);
            return i + 2;
        }
        if (static_cast<unsigned char>(next) >= 0x80) {
            word.expands = true; // bash may read a non-ASCII letter as a name
            text += '$';
            return i + 1;
        }
        text += '$';
        return i + 1;
    };

    std::size_t i = 0;
    while (i < n) {
        char c = token[i];
        if (c == '\'') {
            auto close = token.find('\'', i + 1);
            if (close == std::string_view::npos)
                close = n;
            text += token.substr(i + 1, close - i - 1);
            i = close + 1;
        } else if (c == '"' || (c == '$' && i + 1 < n && token[i + 1] == '"')) {
            if (c == '$')
                ++i;
            ++i;
            while (i < n && token[i] != '"') {
                char d = token[i];
                if (d == '\\' && i + 1 < n) {
                    char escaped = token[i + 1];
                    if (escaped == '\n') {
                    } else if (escaped == '$' || escaped == '`' || escaped == '"' || escaped == '\\') {
                        text += escaped;
                    } else {
                        text += '\\';
                        text += escaped;
                    }
                    i += 2;
                } else if (d == '$') {
                    i = dollar(i, true);
                } else if (d == '`') {
                    std::size_t end = backquoteEnd(token, i);
                    word.expands = true;
                    text += token.substr(i, end - i);
                    i = end;
                } else {
                    text += d;
                    ++i;
                }
            }
            ++i;
        } else if (c == '\\') {
            if (i + 1 < n) {
                if (token[i + 1] != '\n')
                    text += token[i + 1];
                i += 2;
            } else {
                text += c;
                ++i;
            }
        } else if (c == '$') {
            i = dollar(i, false);
        } else if (c == '`') {
            std::size_t end = backquoteEnd(token, i);
            word.expands = true;
            text += token.substr(i, end - i);
            i = end;
        } else {
            if (c == '*' || c == '?' || c == '[')
                word.globs = true;
            if (c == '{')
                braceOpen = true;
            if (braceOpen && (c == ',' || (c == '.' && i + 1 < n && token[i + 1] == '.')))
                braceList = true;
            text += c;
            ++i;
        }
    }
    if (braceList)
        word.expands = true;
    return word;
}

namespace {

// Walks the tokens of one simple command: plain words, and each redirection
// operator with its target.
template<typename OnWord, typename OnRedirection>
void walkWords(std::string_view command, OnWord&& onWord, OnRedirection&& onRedirection)
{
    std::string_view pending;
    bool hasPending = false;
    for (const auto& token : tokens(command)) {
        if (hasPending) {
            onRedirection(pending, token.text);
            hasPending = false;
            continue;
        }
        std::string_view op;
        auto length = redirectionLength(token.text, op);
        if (!length) {
            onWord(token);
            continue;
        }
        auto rest = token.text.substr(*length);
        if (rest.empty()) {
            pending = op;
            hasPending = true;
        } else {
            onRedirection(op, rest);
        }
    }
}

} // namespace

std::vector<ShellCommand::Word> ShellCommand::parsedWords(std::string_view command)
{
    std::vector<Word> words;
    walkWords(
        command, [&](const Token& token) { words.push_back(token.parsed()); },
        [&](std::string_view op, std::string_view target) {
            auto word = parse(target);
            if (op.starts_with("<<"))
                return;
            if (op.ends_with('&') && (word.text == "-" || isAllDigits(word.text)))
                return;
            if (word.text == "/dev/null")
                return;
            words.push_back(std::move(word));
        });
    return words;
}

std::vector<ShellCommand::Word> ShellCommand::inputFiles(std::string_view command)
{
    std::vector<Word> files;
    walkWords(
        command, [](const Token&) {},
        [&](std::string_view op, std::string_view target) {
            if (op != "<" && op != "<>" && op != "<&")
                return;
            auto word = parse(target);
            if (op == "<&" && (word.text == "-" || isAllDigits(word.text)))
                return;
            files.push_back(std::move(word));
        });
    return files;
}

std::vector<std::string> ShellCommand::words(std::string_view command)
{
    std::vector<std::string> result;
    for (auto& word : parsedWords(command))
        result.push_back(std::move(word.text));
    return result;
}

} // namespace zephra
