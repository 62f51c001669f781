/*
 * Decides whether a line contains a match for an ICU regular expression without calling ICU, for
 * the part of the syntax the parser accepts and for ASCII text only. compile parses the pattern
 * into a Node tree, Builder turns it into a position automaton whose edges carry the zero-width
 * assertions that must hold where they cross, and the result is stored as per-position byte masks,
 * follow edges, first edges and final assertion sets. matches simulates that automaton as a lazily
 * built deterministic machine: each distinct set of live positions plus its previous-byte flags
 * becomes a state in the caller's Cache, with a 128-entry transition row filled on first use.
 * Syntax outside the subset makes compile return null, and a non-ASCII byte or a runaway state
 * count makes matches return nothing, leaving those cases to ICU.
 */
#include "ZephraCodeKit/Search/GrepAutomaton.h"

#include "ZephraModelKit/Support/Hex.h"

#include <algorithm>
#include <cctype>

namespace zephra {

namespace {

// Assertions that an edge of the automaton needs at the point it crosses.
constexpr std::uint8_t lineStart = 1;
constexpr std::uint8_t lineEnd = 2;
constexpr std::uint8_t wordBoundary = 4;
constexpr std::uint8_t notWordBoundary = 8;

constexpr std::uint8_t wordFlag = 1;  // the previous byte was a word byte
constexpr std::uint8_t startFlag = 2; // nothing has been read yet

// Sentinels in a state's transition row: unknown means not computed yet, matched means a match
// ends before that byte; real state ids are never negative.
constexpr std::int32_t unknown = -1;
constexpr std::int32_t matched = -2;
// Positions and edges over their limits make Builder throw Unsupported; more than mostStates
// cached states makes matches rebuild the cache before a line, and four times as many gives up
// within one.
constexpr std::size_t mostPositions = 4096;
constexpr std::size_t mostEdges = 1 << 18;
constexpr std::size_t mostStates = 4096;

// Only ASCII word bytes matter, since matches gives up on any byte at or above 0x80.
bool isWord(unsigned char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

// What ICU's "$" accepts before a final character: VT, FF and CR (a line
// never holds an LF).
bool isTerminator(unsigned char c)
{
    return c >= 0x0B && c <= 0x0D;
}

// Thrown anywhere in parsing or building when the pattern leaves the supported subset or passes a
// limit; compile turns it into a null automaton.
struct Unsupported { };

// A set of ASCII bytes.
struct Bytes {
    // Bit c of low is byte c for c below 64, and bit c - 64 of high is byte c for 64 to 127; every
    // caller passes only bytes below 128.
    std::uint64_t low = 0;
    std::uint64_t high = 0;

    void add(unsigned c)
    {
        if (c < 64)
            low |= std::uint64_t(1) << c;
        else
            high |= std::uint64_t(1) << (c - 64);
    }
    void addRange(unsigned from, unsigned to)
    {
        for (unsigned c = from; c <= to; ++c)
            add(c);
    }
    bool has(unsigned c) const { return c < 64 ? (low >> c) & 1 : (high >> (c - 64)) & 1; }
    // Flips all 128 bits, so the complement stays within ASCII: \D becomes every ASCII byte except
    // the digits.
    Bytes complement() const { return { ~low, ~high }; }
    Bytes& operator|=(const Bytes& other)
    {
        low |= other.low;
        high |= other.high;
        return *this;
    }
    // ICU's case closure, which within ASCII pairs the letters.
    Bytes caseClosed() const
    {
        // For each letter pair, either case present puts both in the result; e.g. {'a', '1'}
        // becomes {'a', 'A', '1'}.
        Bytes result = *this;
        for (unsigned c = 'a'; c <= 'z'; ++c) {
            if (has(c) || has(c - 32)) {
                result.add(c);
                result.add(c - 32);
            }
        }
        return result;
    }
    // Builds the set of bytes 0 to 127 for which test holds.
    static Bytes matching(bool (*test)(unsigned))
    {
        Bytes result;
        for (unsigned c = 0; c < 128; ++c) {
            if (test(c))
                result.add(c);
        }
        return result;
    }
};

// One node of the parse tree: bytes is a single-byte class, assertion a zero-width test made of
// the lineStart to notWordBoundary bits, concat and alternate combine children, and repeat keeps
// its one child in children[0] with the bounds least and most.
struct Node {
    enum class Kind { bytes, assertion, empty, concat, alternate, repeat };
    explicit Node(Kind kind)
        : kind(kind)
    {
    }
    Kind kind;
    Bytes bytes;
    std::uint8_t assertion = 0;
    std::vector<Node> children;
    int least = 0;
    int most = -1; // -1: no upper bound
};

// Reads the supported subset of ICU's syntax; anything else is Unsupported.
class Parser {
public:
    // m_pattern is a view, so the pattern text must outlive the parser.
    Parser(std::string_view pattern, bool caseInsensitive)
        : m_pattern(pattern)
        , m_caseInsensitive(caseInsensitive)
    {
    }

    // Anything alternation stops at short of the end, such as an unmatched ")", is refused.
    Node parse()
    {
        Node node = alternation();
        if (m_at != m_pattern.size())
            throw Unsupported {};
        return node;
    }

private:
    char peek(std::size_t ahead = 0) const { return m_at + ahead < m_pattern.size() ? m_pattern[m_at + ahead] : '\0'; }
    bool atEnd() const { return m_at >= m_pattern.size(); }

    // A single alternative is returned without the alternate wrapper, so "ab" yields a concat
    // rather than an alternate of one.
    Node alternation()
    {
        Node node(Node::Kind::alternate);
        node.children.push_back(sequence());
        while (!atEnd() && peek() == '|') {
            ++m_at;
            node.children.push_back(sequence());
        }
        return node.children.size() == 1 ? std::move(node.children[0]) : node;
    }

    // With no atoms before "|", ")" or the end, as on the right of "a|", the concat is empty and
    // matches the empty text.
    Node sequence()
    {
        Node node(Node::Kind::concat);
        while (!atEnd() && peek() != '|' && peek() != ')')
            node.children.push_back(quantified());
        return node;
    }

    // Applies at most one quantifier; a second one, as in "a**", reaches atom as "*" and is
    // refused there.
    Node quantified()
    {
        Node atom = this->atom();
        char c = peek();
        int least, most;
        if (c == '*') {
            least = 0, most = -1, ++m_at;
        } else if (c == '+') {
            least = 1, most = -1, ++m_at;
        } else if (c == '?') {
            least = 0, most = 1, ++m_at;
        } else if (c == '{') {
            interval(least, most);
        } else {
            return atom;
        }
        // A quantifier directly on "^", "$", "\b" or "\B" is refused; a group around one comes
        // back as a concat and passes.
        if (atom.kind == Node::Kind::assertion)
            throw Unsupported {};
        // Laziness changes which match is found, not whether one is.
        if (peek() == '?')
            ++m_at;
        else if (peek() == '+')
            throw Unsupported {}; // possessive
        Node repeat(Node::Kind::repeat);
        repeat.least = least;
        repeat.most = most;
        repeat.children.push_back(std::move(atom));
        return repeat;
    }

    // Reads "{n}", "{n,}" or "{n,m}" with m_at on the "{"; "{,m}" and "{3,2}" are refused, and
    // "{2,}" gives least 2 and most -1.
    void interval(int& least, int& most)
    {
        ++m_at;
        least = number();
        most = least;
        if (peek() == ',') {
            ++m_at;
            most = peek() == '}' ? -1 : number();
        }
        if (peek() != '}' || (most >= 0 && most < least))
            throw Unsupported {};
        ++m_at;
    }

    int number()
    {
        // The count is capped at 1000 because every repeated copy gets positions of its own;
        // "1001" is refused as soon as the value passes 1000.
        int value = 0;
        bool digits = false;
        while (peek() >= '0' && peek() <= '9') {
            value = value * 10 + (peek() - '0');
            if (value > 1000)
                throw Unsupported {};
            digits = true;
            ++m_at;
        }
        if (!digits)
            throw Unsupported {};
        return value;
    }

    Node bytesNode(Bytes bytes) const
    {
        Node node(Node::Kind::bytes);
        node.bytes = bytes;
        return node;
    }

    Node assertionNode(std::uint8_t assertion) const
    {
        Node node(Node::Kind::assertion);
        node.assertion = assertion;
        return node;
    }

    // Under case insensitivity the byte widens to both letter cases, so "k" accepts 'k' and 'K'.
    Node literal(unsigned c) const
    {
        Bytes bytes;
        bytes.add(c);
        return bytesNode(m_caseInsensitive ? bytes.caseClosed() : bytes);
    }

    Node atom()
    {
        char c = peek();
        switch (c) {
        case '(':
            return group();
        case '[':
            return bytesNode(bracketClass());
        case '.':
            ++m_at;
            // Dot takes every ASCII byte except LF, VT, FF and CR.
            return bytesNode(Bytes::matching([](unsigned b) { return b < 0x0A || b > 0x0D; }));
        case '^':
            ++m_at;
            return assertionNode(lineStart);
        case '$':
            ++m_at;
            return assertionNode(lineEnd);
        case '\\':
            return escape();
        case '*':
        case '+':
        case '?':
        case '{':
        case '}':
            // A quantifier or brace with nothing before it to repeat is refused.
            throw Unsupported {};
        default:
            // Refusing non-ASCII pattern bytes keeps every class within the 128 bytes Bytes can
            // hold.
            if (static_cast<unsigned char>(c) >= 0x80)
                throw Unsupported {};
            ++m_at;
            return literal(static_cast<unsigned char>(c));
        }
    }

    Node group()
    {
        // Plain, "(?:" and "(?<name>" groups all just wrap their alternation, since captures do
        // not change whether a match exists; the alphanumeric test keeps "(?<=" and "(?<!" out,
        // and every other "(?" form is refused.
        ++m_at;
        if (peek() == '?') {
            if (peek(1) == ':') {
                m_at += 2;
            } else if (peek(1) == '<' && std::isalnum(static_cast<unsigned char>(peek(2)))) {
                auto close = m_pattern.find('>', m_at);
                if (close == std::string_view::npos)
                    throw Unsupported {};
                m_at = close + 1;
            } else {
                throw Unsupported {};
            }
        }
        Node inner = alternation();
        if (peek() != ')')
            throw Unsupported {};
        ++m_at;
        return inner;
    }

    static std::optional<Bytes> classEscape(char c)
    {
        // Only \d, \w, \s, \h, \v and their capitals name sets, each within ASCII, with the
        // capitals as complements; any other character gives nothing, so callers then read it as a
        // character escape.
        auto digits = Bytes::matching([](unsigned b) { return b >= '0' && b <= '9'; });
        auto words = Bytes::matching([](unsigned b) { return isWord(static_cast<unsigned char>(b)); });
        auto spaces = Bytes::matching([](unsigned b) { return (b >= 0x09 && b <= 0x0D) || b == 0x20; });
        auto horizontal = Bytes::matching([](unsigned b) { return b == 0x09 || b == 0x20; });
        auto vertical = Bytes::matching([](unsigned b) { return b >= 0x0A && b <= 0x0D; });
        switch (c) {
        case 'd': return digits;
        case 'D': return digits.complement();
        case 'w': return words;
        case 'W': return words.complement();
        case 's': return spaces;
        case 'S': return spaces.complement();
        case 'h': return horizontal;
        case 'H': return horizontal.complement();
        case 'v': return vertical;
        case 'V': return vertical.complement();
        default: return std::nullopt;
        }
    }

    unsigned hexDigits(std::size_t count)
    {
        // Reads exactly count hex digits, e.g. "41" gives 0x41; a character for which
        // hex::digitValue is negative is refused.
        unsigned value = 0;
        for (std::size_t i = 0; i < count; ++i) {
            char c = peek();
            int digit = hex::digitValue(c);
            if (digit < 0)
                throw Unsupported {};
            value = value * 16 + static_cast<unsigned>(digit);
            ++m_at;
        }
        return value;
    }

    // The character an escape names (m_at just past the backslash), or
    // Unsupported. Only ASCII characters are taken.
    unsigned escapedCharacter()
    {
        char c = peek();
        ++m_at;
        unsigned value;
        switch (c) {
        case 't': value = 0x09; break;
        case 'n': value = 0x0A; break;
        case 'r': value = 0x0D; break;
        case 'f': value = 0x0C; break;
        case 'a': value = 0x07; break;
        case 'e': value = 0x1B; break;
        case 'x':
            // "\x{...}" reads hex digits up to the "}" and refuses a seventh; "\x41" without
            // braces takes exactly two.
            if (peek() == '{') {
                ++m_at;
                value = 0;
                std::size_t digits = 0;
                while (peek() != '}') {
                    value = value * 16 + hexDigits(1);
                    if (++digits > 6)
                        throw Unsupported {};
                }
                ++m_at;
            } else {
                value = hexDigits(2);
            }
            break;
        case 'u': value = hexDigits(4); break;
        // "\0" takes one to three octal digits, e.g. "\0101" is 0x41; a bare "\0" is refused.
        case '0': {
            value = 0;
            int digits = 0;
            for (; digits < 3 && peek() >= '0' && peek() <= '7'; ++digits, ++m_at)
                value = value * 8 + static_cast<unsigned>(peek() - '0');
            if (digits == 0)
                throw Unsupported {};
            break;
        }
        // Other letters and digits, such as backreferences, "\p" or "\Q", are refused; remaining
        // ASCII punctuation stands for itself, so "\." is a literal dot.
        default:
            if (std::isalnum(static_cast<unsigned char>(c)) || static_cast<unsigned char>(c) >= 0x80 || c == '\0')
                throw Unsupported {};
            value = static_cast<unsigned char>(c);
        }
        if (value >= 0x80)
            throw Unsupported {};
        return value;
    }

    Node escape()
    {
        // Outside a class "\b" and "\B" are word-boundary assertions; every other escape is a
        // class or one literal byte.
        ++m_at;
        char c = peek();
        if (auto bytes = classEscape(c)) {
            ++m_at;
            return bytesNode(*bytes);
        }
        if (c == 'b' || c == 'B') {
            ++m_at;
            return assertionNode(c == 'b' ? wordBoundary : notWordBoundary);
        }
        return literal(escapedCharacter());
    }

    // "[...]": members, ranges and class escapes; "]" first is a member, "-"
    // first, last or after a range or class escape is a member. Nested sets,
    // set operators and properties are not taken.
    Bytes bracketClass()
    {
        // "[:digit:]" and "[:^alpha:]" are ICU property sets, not the
        // letters between the colons: ICU decides them.
        if (peek(1) == ':' || (peek(1) == '^' && peek(2) == ':'))
            throw Unsupported {};
        // first stays true past a "^", so in "[^]a]" the "]" is still a member.
        ++m_at;
        bool negated = false;
        if (peek() == '^') {
            negated = true;
            ++m_at;
        }
        Bytes members;
        bool first = true;
        bool afterSingle = false; // the previous item was one character (a range may follow)
        unsigned previous = 0;
        for (;;) {
            if (atEnd())
                throw Unsupported {};
            char c = peek();
            if (c == ']' && !first) {
                ++m_at;
                break;
            }
            // Nested sets and the "&&" and "--" set operators are refused.
            if (c == '[' || (c == '&' && peek(1) == '&') || (c == '-' && peek(1) == '-'))
                throw Unsupported {};
            // A "-" forms a range only between two single characters: "[a-c]" adds a, b and c,
            // while "[a-]" and "[\d-x]" take "-" as a member.
            if (c == '-' && !first && afterSingle && peek(1) != ']') {
                ++m_at;
                unsigned to = classCharacter();
                // Reversed ranges such as "[z-a]" are refused.
                if (to < previous)
                    throw Unsupported {};
                members.addRange(previous, to);
                // A range end cannot begin another range, so in "[a-c-e]" the second "-" is a
                // member.
                afterSingle = false;
                first = false;
                continue;
            }
            if (c == '\\') {
                if (auto bytes = classEscape(peek(1))) {
                    m_at += 2;
                    members |= *bytes;
                    afterSingle = false;
                    first = false;
                    continue;
                }
            }
            previous = classCharacter();
            members.add(previous);
            afterSingle = true;
            first = false;
        }
        // Case closure comes before negation, so a case-insensitive "[^a]" excludes both 'a' and
        // 'A'.
        if (m_caseInsensitive)
            members = members.caseClosed();
        return negated ? members.complement() : members;
    }

    unsigned classCharacter()
    {
        // Class escapes reach here only as a range end, as in "[a-\d]", and are refused with "\b";
        // non-ASCII bytes and the end of the pattern are refused too.
        char c = peek();
        if (c == '\\') {
            ++m_at;
            char next = peek();
            if (next == 'b' || classEscape(next))
                throw Unsupported {};
            return escapedCharacter();
        }
        if (static_cast<unsigned char>(c) >= 0x80 || c == '\0')
            throw Unsupported {};
        ++m_at;
        return static_cast<unsigned char>(c);
    }

    std::string_view m_pattern;
    bool m_caseInsensitive;
    // Index of the next unread pattern byte.
    std::size_t m_at = 0;
};

using Edge = GrepAutomaton::Edge;

// The position automaton of an expression: which positions may come first and
// last, and under which assertions the expression matches the empty text.
struct Fragment {
    // Positions a match of the fragment can start in, each with the assertions that must hold just
    // before its byte.
    std::vector<Edge> first;
    // Positions a match can end in, each with the assertions that must hold just after its byte.
    std::vector<Edge> last;
    // Assertion sets under which the fragment matches the empty text: an empty vector means it
    // never does, { 0 } means it always can.
    std::vector<std::uint8_t> empty;
};

// "\b" and "\B" at one position can never both hold, yet ICU finds such
// a match in some places (before the end of a word, at the end of the text):
// a pattern that puts them together is left to ICU, whose answer counts.
void refuseContradictions(std::uint8_t assertions)
{
    if ((assertions & wordBoundary) && (assertions & notWordBoundary))
        throw Unsupported {};
}

// Keeps each assertion set once, refusing contradictory ones.
void addUnique(std::vector<std::uint8_t>& sets, std::uint8_t assertions)
{
    refuseContradictions(assertions);
    if (std::find(sets.begin(), sets.end(), assertions) == sets.end())
        sets.push_back(assertions);
}

// Keeps each target and assertion pair once; edges to one target under different assertions are
// all kept.
void addUnique(std::vector<Edge>& edges, Edge edge)
{
    refuseContradictions(edge.assertions);
    for (auto& existing : edges) {
        if (existing.to == edge.to && existing.assertions == edge.assertions)
            return;
    }
    edges.push_back(edge);
}

// Turns a Node tree into positions: each bytes node built gets a fresh index into classes and
// follow, and follow[p] lists the positions that may come right after p.
class Builder {
public:
    std::vector<Bytes> classes;
    std::vector<std::vector<Edge>> follow;
    // Running count of follow edges, checked against mostEdges after every new edge.
    std::size_t edges = 0;

    Fragment build(const Node& node)
    {
        switch (node.kind) {
        case Node::Kind::bytes: {
            // A bytes node becomes one position that is both first and last, with no assertions
            // and no empty match.
            if (classes.size() >= mostPositions)
                throw Unsupported {};
            auto position = static_cast<std::uint32_t>(classes.size());
            classes.push_back(node.bytes);
            follow.emplace_back();
            return { { { position, 0 } }, { { position, 0 } }, {} };
        }
        case Node::Kind::assertion:
            // An assertion matches only the empty text, and only where it holds.
            return { {}, {}, { node.assertion } };
        case Node::Kind::empty:
            return { {}, {}, { 0 } };
        case Node::Kind::concat: {
            // Folding from the unconditional empty match means a sequence with no children matches
            // empty.
            Fragment result { {}, {}, { 0 } };
            for (const auto& child : node.children)
                result = concatenated(std::move(result), build(child));
            return result;
        }
        case Node::Kind::alternate: {
            // Alternation is the union of its parts' first, last and empty sets; it adds no edges.
            Fragment result;
            for (const auto& child : node.children) {
                Fragment part = build(child);
                for (auto& edge : part.first)
                    addUnique(result.first, edge);
                for (auto& edge : part.last)
                    addUnique(result.last, edge);
                for (auto assertions : part.empty)
                    addUnique(result.empty, assertions);
            }
            return result;
        }
        case Node::Kind::repeat:
            return repeated(node.children[0], node.least, node.most);
        }
        throw Unsupported {};
    }

private:
    // Links every last position of from to every first position of to, labelled with both sides'
    // assertions, since both must hold at the same point between the two bytes; last (a, \b) and
    // first (b, 0) give the edge a to b under \b.
    void link(const std::vector<Edge>& from, const std::vector<Edge>& to)
    {
        for (auto& last : from) {
            for (auto& first : to) {
                auto& edges = follow[last.to];
                std::size_t before = edges.size();
                addUnique(edges, { first.to, static_cast<std::uint8_t>(last.assertions | first.assertions) });
                // Only edges addUnique actually added count toward the limit.
                this->edges += edges.size() - before;
                if (this->edges > mostEdges)
                    throw Unsupported {};
            }
        }
    }

    Fragment concatenated(Fragment a, Fragment b)
    {
        // Positions of b count as first of the whole only through an empty match of a, and those
        // of a as last only through an empty match of b; "^" then "a" gives first {(a, lineStart)}
        // and no empty match.
        link(a.last, b.first);
        Fragment result;
        result.first = a.first;
        for (auto empty : a.empty) {
            for (auto& edge : b.first)
                addUnique(result.first, { edge.to, static_cast<std::uint8_t>(empty | edge.assertions) });
        }
        result.last = b.last;
        for (auto empty : b.empty) {
            for (auto& edge : a.last)
                addUnique(result.last, { edge.to, static_cast<std::uint8_t>(edge.assertions | empty) });
        }
        for (auto left : a.empty) {
            for (auto right : b.empty)
                addUnique(result.empty, static_cast<std::uint8_t>(left | right));
        }
        return result;
    }

    // Each copy gets positions of its own; "{0,k}" is k optional copies.
    Fragment repeated(const Node& node, int least, int most)
    {
        // Starts from the unconditional empty match and appends least required copies; "a{2,3}"
        // makes two required positions and one optional one.
        Fragment result { {}, {}, { 0 } };
        for (int i = 0; i < least; ++i)
            result = concatenated(std::move(result), build(node));
        // With no upper bound one more copy links its last positions back to its first and may be
        // skipped, so "a+" is one copy followed by a looping copy.
        if (most < 0) {
            Fragment loop = build(node);
            link(loop.last, loop.first);
            loop.empty = { 0 };
            return concatenated(std::move(result), std::move(loop));
        }
        for (int i = least; i < most; ++i) {
            Fragment optional = build(node);
            // Each optional copy may match empty with no assertion, which lets its successors be
            // reached straight from its predecessors.
            addUnique(optional.empty, 0);
            result = concatenated(std::move(result), std::move(optional));
        }
        return result;
    }
};

} // namespace

// The point between two bytes where assertions are tested: whether nothing precedes it, whether
// nothing follows it, and whether the bytes on each side are word bytes.
struct GrepAutomaton::Context {
    bool atStart;
    bool atEnd;
    bool previousIsWord;
    bool nextIsWord;
};

std::unique_ptr<GrepAutomaton> GrepAutomaton::compile(std::string_view pattern, bool caseInsensitive)
{
    try {
        Node root = Parser(pattern, caseInsensitive).parse();
        Builder builder;
        Fragment whole = builder.build(root);
        std::unique_ptr<GrepAutomaton> automaton(new GrepAutomaton());
        std::size_t positions = builder.classes.size();
        // Position p's class becomes bit byte of m_classes[0][p] for bytes below 64 and bit byte -
        // 64 of m_classes[1][p] otherwise, so step tests one word per edge.
        automaton->m_classes[0].resize(positions);
        automaton->m_classes[1].resize(positions);
        for (std::size_t p = 0; p < positions; ++p) {
            automaton->m_classes[0][p] = builder.classes[p].low;
            automaton->m_classes[1][p] = builder.classes[p].high;
        }
        automaton->m_follow = std::move(builder.follow);
        automaton->m_first = std::move(whole.first);
        automaton->m_final.resize(positions);
        // A position may end the whole match under several assertion sets, all kept for that
        // position.
        for (auto& edge : whole.last)
            automaton->m_final[edge.to].push_back(edge.assertions);
        automaton->m_empty = std::move(whole.empty);
        // Whether "$" appears anywhere in the automaton; only then does matches treat a trailing
        // VT, FF or CR apart.
        auto usesLineEnd = [](std::uint8_t assertions) { return (assertions & lineEnd) != 0; };
        bool lineEndUsed = std::any_of(automaton->m_empty.begin(), automaton->m_empty.end(), usesLineEnd);
        for (auto& sets : automaton->m_final)
            lineEndUsed = lineEndUsed || std::any_of(sets.begin(), sets.end(), usesLineEnd);
        for (auto& edges : automaton->m_follow)
            lineEndUsed = lineEndUsed || std::any_of(edges.begin(), edges.end(), [&](const Edge& e) { return usesLineEnd(e.assertions); });
        lineEndUsed = lineEndUsed || std::any_of(automaton->m_first.begin(), automaton->m_first.end(), [&](const Edge& e) { return usesLineEnd(e.assertions); });
        automaton->m_usesLineEnd = lineEndUsed;
        // Words in a position bit set, rounded up: 70 positions need 2.
        automaton->m_words = (positions + 63) / 64;
        return automaton;
    } catch (const Unsupported&) {
        return nullptr;
    }
}

bool GrepAutomaton::satisfied(std::uint8_t assertions, const Context& context) const
{
    // "^" holds only before the first byte and "$" only after the last; "\b" holds where exactly
    // one side is a word byte, with the line's edges counting as non-word.
    if ((assertions & lineStart) && !context.atStart)
        return false;
    if ((assertions & lineEnd) && !context.atEnd)
        return false;
    bool boundary = context.previousIsWord != context.nextIsWord;
    if ((assertions & wordBoundary) && !boundary)
        return false;
    if ((assertions & notWordBoundary) && boundary)
        return false;
    return true;
}

bool GrepAutomaton::accepts(const std::vector<std::uint64_t>& set, const Context& context) const
{
    // True when a match ends at the context's point: the pattern matches empty there, or some live
    // position is final under assertions that hold there; set bits are visited lowest first by
    // clearing each after use.
    for (auto assertions : m_empty) {
        if (satisfied(assertions, context))
            return true;
    }
    for (std::size_t word = 0; word < set.size(); ++word) {
        for (std::uint64_t bits = set[word]; bits; bits &= bits - 1) {
            std::size_t position = word * 64 + static_cast<std::size_t>(__builtin_ctzll(bits));
            for (auto assertions : m_final[position]) {
                if (satisfied(assertions, context))
                    return true;
            }
        }
    }
    return false;
}

std::vector<std::uint64_t> GrepAutomaton::step(const std::vector<std::uint64_t>& set, unsigned char byte,
    const Context& context) const
{
    // A follow edge is taken when the target position's class holds the byte and the edge's
    // assertions hold at the point before that byte; the result always has m_words words.
    std::vector<std::uint64_t> next(m_words, 0);
    const auto& classes = m_classes[byte < 64 ? 0 : 1];
    std::uint64_t bit = std::uint64_t(1) << (byte & 63);
    auto enter = [&](const Edge& edge) {
        if ((classes[edge.to] & bit) && satisfied(edge.assertions, context))
            next[edge.to / 64] |= std::uint64_t(1) << (edge.to % 64);
    };
    for (std::size_t word = 0; word < set.size(); ++word) {
        for (std::uint64_t bits = set[word]; bits; bits &= bits - 1) {
            std::size_t position = word * 64 + static_cast<std::size_t>(__builtin_ctzll(bits));
            for (auto& edge : m_follow[position])
                enter(edge);
        }
    }
    // Unanchored: a match may begin before every byte.
    for (auto& edge : m_first)
        enter(edge);
    return next;
}

std::int32_t GrepAutomaton::stateFor(std::vector<std::uint64_t> set, std::uint8_t flags, Cache& cache) const
{
    // The key is the set's raw words plus the flags byte, since one set after a word byte and
    // after a non-word byte tests "\b" differently.
    std::string key(reinterpret_cast<const char*>(set.data()), set.size() * sizeof(std::uint64_t));
    key += static_cast<char>(flags);
    auto [it, inserted] = cache.index.try_emplace(std::move(key), static_cast<std::int32_t>(cache.sets.size()));
    // A new state gets a row of 128 unknown transitions and an unknown end verdict; states are
    // numbered in creation order, so the first one made is 0.
    if (inserted) {
        cache.sets.push_back(std::move(set));
        cache.flags.push_back(flags);
        cache.next.resize(cache.next.size() + 128, unknown);
        cache.acceptsAtEnd.push_back(-1);
    }
    return it->second;
}

std::int32_t GrepAutomaton::transition(std::int32_t state, unsigned char byte, Cache& cache) const
{
    std::uint8_t flags = cache.flags[state];
    // The acceptance check comes first, with nextIsWord from the byte, because a match ending
    // before this byte may need that byte for "\b"; once a match is found the line is decided, so
    // no successor is built.
    Context context { (flags & startFlag) != 0, false, (flags & wordFlag) != 0, isWord(byte) };
    std::int32_t next;
    if (accepts(cache.sets[state], context)) {
        next = matched;
    } else {
        auto set = step(cache.sets[state], byte, context);
        // The successor's flags record only whether this byte was a word byte; startFlag is never
        // set again, so "^" can hold only from state 0.
        next = stateFor(std::move(set), isWord(byte) ? wordFlag : 0, cache);
    }
    // Indexed after stateFor, since that call may have grown cache.next.
    cache.next[static_cast<std::size_t>(state) * 128 + byte] = next;
    return next;
}

bool GrepAutomaton::acceptsAtEnd(std::int32_t state, Cache& cache) const
{
    // Cached per state as -1 unknown, 0 or 1; nothing follows the end, so nextIsWord is false.
    auto& known = cache.acceptsAtEnd[state];
    if (known < 0) {
        std::uint8_t flags = cache.flags[state];
        known = accepts(cache.sets[state], { (flags & startFlag) != 0, true, (flags & wordFlag) != 0, false }) ? 1 : 0;
    }
    return known == 1;
}

// A line that ends in VT, FF or CR lets "$" hold before that character too.
bool GrepAutomaton::slowEnding(std::int32_t state, unsigned char terminator, Cache& cache) const
{
    // Either a match ends before the terminator with "$" already holding there, or the terminator
    // is consumed under that same context and a match ends after it; "a$" on "a\r" is accepted by
    // the first check.
    std::uint8_t flags = cache.flags[state];
    Context before { (flags & startFlag) != 0, true, (flags & wordFlag) != 0, false };
    if (accepts(cache.sets[state], before))
        return true;
    auto set = step(cache.sets[state], terminator, before);
    // After the terminator, a non-word byte, the point is the true end and the start test is
    // false.
    return accepts(set, { false, true, false, false });
}

std::optional<bool> GrepAutomaton::matches(std::string_view line, Cache& cache) const
{
    // The cache may serve many lines; it is rebuilt with only the start state 0 when empty or over
    // mostStates, and only here between lines, so state ids stay valid through a scan.
    if (cache.sets.empty() || cache.sets.size() > mostStates) {
        cache = Cache();
        stateFor(std::vector<std::uint64_t>(m_words, 0), startFlag, cache);
    }
    std::size_t size = line.size();
    std::size_t scanned = size;
    // With "$" in play a trailing VT, FF or CR is left to slowEnding, so "abc\r" scans three
    // bytes.
    if (m_usesLineEnd && size > 0 && isTerminator(static_cast<unsigned char>(line[size - 1])))
        scanned = size - 1;
    std::int32_t state = 0;
    // Raw pointer into the table, reloaded after each transition since growth may move it.
    const std::int32_t* table = cache.next.data();
    for (std::size_t i = 0; i < scanned; ++i) {
        auto byte = static_cast<unsigned char>(line[i]);
        if (byte >= 0x80)
            return std::nullopt;
        std::int32_t next = table[static_cast<std::size_t>(state) * 128 + byte];
        if (next == unknown) {
            // A line that keeps making new states is left to ICU.
            if (cache.sets.size() > 4 * mostStates)
                return std::nullopt;
            next = transition(state, byte, cache);
            table = cache.next.data();
        }
        // Any match settles the line, so the scan stops at the first one found.
        if (next == matched)
            return true;
        state = next;
    }
    if (scanned < size)
        return slowEnding(state, static_cast<unsigned char>(line[size - 1]), cache);
    return acceptsAtEnd(state, cache);
}

} // namespace zephra
