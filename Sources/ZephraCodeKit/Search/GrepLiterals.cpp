#include "ZephraCodeKit/Search/GrepLiterals.h"

#include "ZephraModelKit/Support/Hex.h"
#include "ZephraModelKit/Support/UTF8.h"

#include <optional>

namespace zephra {

namespace {

bool isASCIIAlphanumeric(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Thrown (and caught at the top) when the pattern uses something the reading
// does not understand; the search then runs without literals.
struct Unsupported { };

// The literal runs of one alternative: texts that must appear, each in full.
struct Runs {
    std::vector<std::string> done;
    std::string current;
    std::size_t lastLength = 0; // bytes of the last character of `current`; 0 if the last atom was no literal

    void append(std::string_view character)
    {
        current += character;
        lastLength = character.size();
    }
    void breakRun()
    {
        if (!current.empty())
            done.push_back(std::move(current));
        current.clear();
        lastLength = 0;
    }
    bool literalOnly = true; // nothing but literal characters so far
};

class Reader {
public:
    Reader(std::string_view pattern, bool caseInsensitive)
        : m_pattern(pattern)
        , m_caseInsensitive(caseInsensitive)
    {
    }

    GrepLiterals read()
    {
        std::vector<Runs> alternatives(1);
        while (m_at < m_pattern.size()) {
            if (m_pattern[m_at] == '|') {
                ++m_at;
                alternatives.emplace_back();
                continue;
            }
            if (m_pattern[m_at] == ')')
                throw Unsupported {};
            item(alternatives.back());
        }
        GrepLiterals result;
        for (auto& runs : alternatives) {
            runs.breakRun();
            std::string best;
            for (auto& run : runs.done) {
                if (run.size() > best.size())
                    best = run;
            }
            if (best.empty())
                return {};
            result.required.push_back(best);
        }
        result.wholePattern = true;
        for (auto& runs : alternatives)
            result.wholePattern = result.wholePattern && runs.literalOnly && runs.done.size() == 1;
        return result;
    }

private:
    char peek(std::size_t ahead = 0) const
    {
        return m_at + ahead < m_pattern.size() ? m_pattern[m_at + ahead] : '\0';
    }

    void literal(Runs& runs, std::string_view character)
    {
        bool ascii = character.size() == 1 && static_cast<unsigned char>(character[0]) < 0x80;
        // U+FFFD may stand for bytes that were not UTF-8, so it is never searched for.
        bool replacement = character == "\xEF\xBF\xBD";
        // No line holds a line feed, so one in the pattern never matches.
        bool lineFeed = character == "\n";
        if ((m_caseInsensitive && !ascii) || replacement || lineFeed) {
            nonLiteral(runs);
            return;
        }
        runs.append(character);
    }

    void nonLiteral(Runs& runs)
    {
        runs.breakRun();
        runs.literalOnly = false;
    }

    // One atom and the quantifier after it.
    void item(Runs& runs)
    {
        char c = m_pattern[m_at];
        std::optional<Runs> group;
        switch (c) {
        case '\\':
            escape(runs);
            break;
        case '[':
            skipClass();
            nonLiteral(runs);
            break;
        case '(':
            group = this->group();
            nonLiteral(runs);
            break;
        case '.':
        case '^':
        case '$':
            ++m_at;
            nonLiteral(runs);
            break;
        case '*':
        case '+':
        case '?':
        case '{':
        case '}':
            // A quantifier with nothing to repeat; ICU refuses most of these.
            throw Unsupported {};
        default: {
            std::size_t length = utf8::decode(m_pattern, m_at).length;
            literal(runs, m_pattern.substr(m_at, length));
            m_at += length;
        }
        }
        quantifier(runs, group);
    }

    void quantifier(Runs& runs, std::optional<Runs>& group)
    {
        char c = peek();
        bool optional;
        if (c == '*' || c == '?') {
            optional = true;
            ++m_at;
        } else if (c == '+') {
            optional = false;
            ++m_at;
        } else if (c == '{') {
            optional = interval() == 0;
        } else {
            if (group)
                keep(runs, *group);
            return;
        }
        // Lazy and possessive forms change how, not whether, a line matches.
        if (peek() == '?' || peek() == '+')
            ++m_at;
        runs.literalOnly = false;
        if (group) {
            if (!optional)
                keep(runs, *group);
            return;
        }
        if (runs.lastLength > 0 && optional)
            runs.current.resize(runs.current.size() - runs.lastLength);
        runs.breakRun();
    }

    // The runs of a group that must take part in every match stand on their own.
    static void keep(Runs& runs, Runs& group)
    {
        group.breakRun();
        for (auto& run : group.done)
            runs.done.push_back(std::move(run));
    }

    // Reads "{n}", "{n,}" or "{n,m}" and gives n.
    std::size_t interval()
    {
        ++m_at;
        std::size_t least = 0;
        bool digits = false;
        while (peek() >= '0' && peek() <= '9') {
            least = std::min<std::size_t>(least * 10 + static_cast<std::size_t>(peek() - '0'), 1000000);
            digits = true;
            ++m_at;
        }
        if (!digits)
            throw Unsupported {};
        if (peek() == ',') {
            ++m_at;
            while (peek() >= '0' && peek() <= '9')
                ++m_at;
        }
        if (peek() != '}')
            throw Unsupported {};
        ++m_at;
        return least;
    }

    void escape(Runs& runs)
    {
        char c = peek(1);
        if (c == '\0')
            throw Unsupported {};
        if (!isASCIIAlphanumeric(c)) {
            m_at += 1;
            std::size_t length = utf8::decode(m_pattern, m_at).length;
            literal(runs, m_pattern.substr(m_at, length));
            m_at += length;
            return;
        }
        m_at += 2;
        switch (c) {
        case 'Q': {
            auto end = m_pattern.find("\\E", m_at);
            std::string_view quoted = m_pattern.substr(m_at, end == std::string_view::npos ? std::string_view::npos : end - m_at);
            m_at = end == std::string_view::npos ? m_pattern.size() : end + 2;
            for (std::size_t i = 0; i < quoted.size();) {
                std::size_t length = utf8::decode(quoted, i).length;
                literal(runs, quoted.substr(i, length));
                i += length;
            }
            // A quantifier after "\E" repeats only the last quoted character.
            return;
        }
        case 'w': case 'W': case 'd': case 'D': case 's': case 'S': case 'h': case 'H': case 'v': case 'V':
        case 'b': case 'B': case 'A': case 'z': case 'Z': case 'G': case 'X': case 'R':
        case 't': case 'n': case 'r': case 'f': case 'a': case 'e':
            break;
        case 'p': case 'P':
            if (peek() == '{')
                skipPast('}');
            else if (peek() != '\0')
                ++m_at;
            break;
        case 'N':
            if (peek() != '{')
                throw Unsupported {};
            skipPast('}');
            break;
        case 'x':
            if (peek() == '{') {
                skipPast('}');
            } else {
                if (!hex::isDigit(peek()) || !hex::isDigit(peek(1)))
                    throw Unsupported {};
                m_at += 2;
            }
            break;
        case 'u':
            hexDigits(4);
            break;
        case 'U':
            hexDigits(8);
            break;
        case 'c':
            if (peek() == '\0')
                throw Unsupported {};
            ++m_at;
            break;
        case '0':
            for (int i = 0; i < 3 && peek() >= '0' && peek() <= '7'; ++i)
                ++m_at;
            break;
        default:
            // Back references, named groups and anything unknown.
            throw Unsupported {};
        }
        nonLiteral(runs);
    }

    void hexDigits(int count)
    {
        for (int i = 0; i < count; ++i) {
            if (!hex::isDigit(peek()))
                throw Unsupported {};
            ++m_at;
        }
    }

    void skipPast(char close)
    {
        auto end = m_pattern.find(close, m_at);
        if (end == std::string_view::npos)
            throw Unsupported {};
        m_at = end + 1;
    }

    // A bracket class, with nested classes and escapes; "]" first in a class
    // is a member, as ICU reads it.
    void skipClass()
    {
        int depth = 0;
        for (;;) {
            if (m_at >= m_pattern.size())
                throw Unsupported {};
            char c = m_pattern[m_at];
            if (c == '[') {
                ++depth;
                ++m_at;
                if (peek() == '^')
                    ++m_at;
                if (peek() == ']')
                    ++m_at;
                continue;
            }
            if (c == '\\') {
                // "\p{...}" and "\N{...}" hold no brackets; skipping the next
                // character is enough to step over an escaped bracket.
                if (peek(1) == 'Q')
                    throw Unsupported {};
                m_at += 2;
                continue;
            }
            ++m_at;
            if (c == ']' && --depth == 0)
                return;
        }
    }

    // Reads a group; its runs count only when it is a plain group of one
    // alternative (lookarounds and alternatives contribute nothing).
    Runs group()
    {
        ++m_at;
        bool contributes = true;
        if (peek() == '?') {
            char kind = peek(1);
            if (kind == ':' || kind == '>') {
                m_at += 2;
            } else if (kind == '=' || kind == '!') {
                m_at += 2;
                contributes = false;
            } else if (kind == '<' && (peek(2) == '=' || peek(2) == '!')) {
                m_at += 3;
                contributes = false;
            } else if (kind == '<' && isASCIIAlphanumeric(peek(2))) {
                skipPast('>');
            } else {
                // Inline flags change how the rest is read; comments too.
                throw Unsupported {};
            }
        }
        Runs inner;
        bool alternatives = false;
        for (;;) {
            if (m_at >= m_pattern.size())
                throw Unsupported {};
            char c = m_pattern[m_at];
            if (c == ')') {
                ++m_at;
                break;
            }
            if (c == '|') {
                ++m_at;
                alternatives = true;
                inner.breakRun();
                continue;
            }
            item(inner);
        }
        if (!contributes || alternatives)
            return {};
        return inner;
    }

    std::string_view m_pattern;
    bool m_caseInsensitive;
    std::size_t m_at = 0;
};

} // namespace

GrepLiterals GrepLiterals::of(std::string_view pattern, bool caseInsensitive)
{
    try {
        return Reader(pattern, caseInsensitive).read();
    } catch (const Unsupported&) {
        return {};
    }
}

} // namespace zephra
