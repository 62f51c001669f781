#include "ZephraCodeKit/Search/GlobPattern.h"

#include "ZephraModelKit/Support/Text.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <unordered_map>
#include <vector>

#include <unicode/regex.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace zephra::Glob {

namespace {

// The pattern is read by user-perceived characters, so a "*" carrying a
// combining mark is a literal character, not a wildcard.
std::vector<std::string_view> characters(std::string_view pattern)
{
    std::vector<std::string_view> result;
    while (!pattern.empty()) {
        auto next = text::graphemePrefix(pattern, 1);
        if (next.empty())
            next = pattern.substr(0, 1);
        result.push_back(next);
        pattern.remove_prefix(next.size());
    }
    return result;
}

// One element of a pattern as read; the translation and the automaton are
// both made from the same reading.
enum class Piece { literal, oneCharacter, componentRun, anything, folders, open, alternative, close, characterClass };

struct Token {
    Piece piece;
    std::string text; // a literal's character, a class's ICU set text
};

bool isClassName(const std::vector<std::string_view>& chars, std::size_t from, std::size_t to)
{
    if (from < to && chars[from] == "^")
        ++from;
    if (from == to)
        return false;
    for (std::size_t i = from; i < to; ++i) {
        if (chars[i].size() != 1 || !((chars[i][0] >= 'a' && chars[i][0] <= 'z') || (chars[i][0] >= 'A' && chars[i][0] <= 'Z')))
            return false;
    }
    return true;
}

// Reads a class from the "[" at `open`: its ICU set text and the index of its
// closing "]", or nothing when it has none. Named classes ("[:digit:]") are
// passed on; whatever else ICU would read as a nested set, an operator or a
// named class is escaped.
std::optional<std::pair<std::string, std::size_t>> readClass(const std::vector<std::string_view>& chars, std::size_t open)
{
    std::string text = "[";
    std::size_t i = open + 1;
    // "^" negates as "!" does, as in the shell; left in place ICU would read
    // a "]" after it as a member.
    if (i < chars.size() && (chars[i] == "!" || chars[i] == "^")) {
        text += '^';
        ++i;
    }
    std::size_t first = i;
    // As in the shell, a "]" first in the class is a member, not its end.
    for (; i < chars.size() && (chars[i] != "]" || i == first); ++i) {
        std::string_view c = chars[i];
        if (c == "[" && i + 1 < chars.size() && chars[i + 1] == ":") {
            std::size_t end = i + 2;
            while (end + 1 < chars.size() && !(chars[end] == ":" && chars[end + 1] == "]"))
                ++end;
            if (end + 1 < chars.size() && isClassName(chars, i + 2, end)) {
                text += "[:";
                for (std::size_t k = i + 2; k < end; ++k)
                    text += chars[k];
                text += ":]";
                i = end + 1;
                continue;
            }
        }
        // Every byte ICU reads as set syntax is escaped, wherever it stands in
        // the character: a base carries marks after it, and a prepended mark
        // ("\u0D4E[") puts the "[" second, where ICU would still open a nested
        // set and the class alone would read differently from the class
        // inside the whole pattern.
        for (std::size_t k = 0; k < c.size(); ++k) {
            char b = c[k];
            if (b == '\\' || b == '[' || b == ']' || b == '&' || b == '{' || b == '}' || (b == ':' && i == first && k == 0))
                text += '\\';
            text += b;
        }
    }
    if (i == chars.size())
        return std::nullopt;
    text += ']';
    return std::pair { std::move(text), i };
}

std::vector<Token> tokens(std::string_view pattern)
{
    auto chars = characters(pattern);
    std::vector<Token> result;
    int openGroups = 0;
    auto at = [&](std::size_t index, std::string_view expected) {
        return index < chars.size() && chars[index] == expected;
    };
    for (std::size_t i = 0; i < chars.size(); ++i) {
        std::string_view c = chars[i];
        if (c == "*" && at(i + 1, "*") && at(i + 2, "/")) {
            result.push_back({ Piece::folders, {} });
            i += 2;
        } else if (c == "*" && at(i + 1, "*")) {
            result.push_back({ Piece::anything, {} });
            i += 1;
        } else if (c == "*") {
            result.push_back({ Piece::componentRun, {} });
        } else if (c == "?") {
            result.push_back({ Piece::oneCharacter, {} });
        } else if (c == "{") {
            result.push_back({ Piece::open, {} });
            ++openGroups;
        } else if (c == "," && openGroups > 0) {
            result.push_back({ Piece::alternative, {} });
        } else if (c == "}" && openGroups > 0) {
            result.push_back({ Piece::close, {} });
            --openGroups;
        } else if (auto set = c == "[" ? readClass(chars, i) : std::nullopt) {
            result.push_back({ Piece::characterClass, std::move(set->first) });
            i = set->second;
        } else {
            result.push_back({ Piece::literal, std::string(c) });
        }
    }
    return result;
}

// A path rule: only the stars and "?" are special, and the text between them
// is one literal run, read as bytes.
std::vector<Token> pathRuleTokens(std::string_view pattern)
{
    std::vector<Token> result;
    std::size_t literalStart = 0;
    auto flush = [&](std::size_t end) {
        if (end > literalStart)
            result.push_back({ Piece::literal, std::string(pattern.substr(literalStart, end - literalStart)) });
    };
    std::size_t i = 0;
    while (i < pattern.size()) {
        char c = pattern[i];
        if (c == '*' && i + 1 < pattern.size() && pattern[i + 1] == '*') {
            flush(i);
            bool slash = i + 2 < pattern.size() && pattern[i + 2] == '/';
            result.push_back({ slash ? Piece::folders : Piece::anything, {} });
            i += slash ? 3 : 2;
            literalStart = i;
        } else if (c == '*' || c == '?') {
            flush(i);
            result.push_back({ c == '*' ? Piece::componentRun : Piece::oneCharacter, {} });
            literalStart = ++i;
        } else {
            ++i;
        }
    }
    flush(pattern.size());
    return result;
}

// Any code point at all: "." would treat CR LF as one character.
constexpr std::string_view anyCharacter = "[\\x{0}-\\x{10FFFF}]";

// A class's members, as ICU decides them: ASCII answers kept, others asked.
class ClassSet {
public:
    explicit ClassSet(const std::string& text)
    {
        UParseError where {};
        UErrorCode status = U_ZERO_ERROR;
        m_pattern.reset(icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(text), 0, where, status));
        if (U_SUCCESS(status))
            m_matcher.reset(m_pattern->matcher(status));
        if (U_FAILURE(status))
            throw RegexError(u_errorName(status));
        for (char32_t c = 0; c < 128; ++c)
            m_ascii[c] = ask(c);
    }

    bool contains(char32_t c) const
    {
        if (c < 128)
            return m_ascii[c];
        if (auto found = m_known.find(c); found != m_known.end())
            return found->second;
        if (m_known.size() > 4096)
            m_known.clear();
        return m_known[c] = ask(c);
    }

private:
    bool ask(char32_t c) const
    {
        UErrorCode status = U_ZERO_ERROR;
        m_matcher->reset(icu::UnicodeString(static_cast<UChar32>(c)));
        return m_matcher->matches(status) && U_SUCCESS(status);
    }

    std::unique_ptr<icu::RegexPattern> m_pattern;
    std::unique_ptr<icu::RegexMatcher> m_matcher;
    std::array<bool, 128> m_ascii {};
    mutable std::unordered_map<char32_t, bool> m_known;
};

bool isASCII(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The common shapes, "**/*.h", "*.txt", "src/**/*.ts", "Makefile": an ASCII
// literal the path starts with, then maybe any folders, then a last piece
// that is an ASCII literal, maybe after a "*". Answered by comparing bytes,
// which agrees with the automaton on every input, well-formed or not: an
// ASCII byte is always a character of its own.
struct Shortcut {
    std::string prefix;
    bool anyFolders = false; // "**/": only the text after the last "/" is left to match
    bool star = false;       // "*": any run without a "/" before the suffix
    std::string suffix;      // holds no "/"

    static std::optional<Shortcut> of(const std::vector<Token>& tokens)
    {
        Shortcut result;
        std::size_t at = 0;
        auto literal = [&] { return at < tokens.size() && tokens[at].piece == Piece::literal && isASCII(tokens[at].text); };
        for (; literal(); ++at)
            result.prefix += tokens[at].text;
        if (at < tokens.size() && tokens[at].piece == Piece::folders) {
            result.anyFolders = true;
            ++at;
        }
        if (at < tokens.size() && tokens[at].piece == Piece::componentRun) {
            result.star = true;
            ++at;
        }
        for (; literal() && tokens[at].text.find('/') == std::string::npos; ++at)
            result.suffix += tokens[at].text;
        if (at != tokens.size())
            return std::nullopt;
        return result;
    }

    bool matches(std::string_view path) const
    {
        if (!path.starts_with(prefix))
            return false;
        path.remove_prefix(prefix.size());
        if (anyFolders) {
            if (auto slash = path.rfind('/'); slash != std::string_view::npos)
                path.remove_prefix(slash + 1);
        }
        if (!star)
            return path == suffix;
        return path.ends_with(suffix) && path.find('/') == std::string_view::npos;
    }
};

} // namespace

std::string expression(std::string_view pattern, Dialect dialect)
{
    // A path rule's stars keep "." (a CR LF pair is one character to it), as
    // its rules have always been read.
    bool files = dialect == Dialect::files;
    std::string expression;
    for (const auto& token : files ? tokens(pattern) : pathRuleTokens(pattern)) {
        switch (token.piece) {
        case Piece::folders:
            expression += files ? "(?:" + std::string(anyCharacter) + "*/)?" : std::string("(?:.*/)?");
            break;
        case Piece::anything:
            expression += files ? std::string(anyCharacter) + "*" : std::string(".*");
            break;
        case Piece::componentRun:
            expression += "[^/]*";
            break;
        case Piece::oneCharacter:
            expression += "[^/]";
            break;
        case Piece::open:
            expression += "(?:";
            break;
        case Piece::alternative:
            expression += '|';
            break;
        case Piece::close:
            expression += ')';
            break;
        case Piece::characterClass:
            expression += token.text;
            break;
        case Piece::literal:
            expression += Regex::escapedPattern(token.text);
            break;
        }
    }
    return expression;
}

std::string translated(std::string_view pattern)
{
    std::string result = "^";
    result += expression(pattern, Dialect::files);
    result += "\\z";
    return result;
}

std::optional<Regex> regex(std::string_view pattern)
{
    try {
        return Regex(translated(pattern));
    } catch (const RegexError&) {
        return std::nullopt;
    }
}

// A Thompson automaton: consuming states, and splits and jumps that consume
// nothing. Matching follows every live state at once, so no input makes it
// go back: time is the path's length times the states.
struct Matcher::Program {
    enum class Kind : std::uint8_t { codePoint, notSlash, any, inClass, split, jump, accept };
    struct State {
        Kind kind;
        char32_t value = 0; // a code point, or a class's index
        int out = -1;
        int alternate = -1; // a split's second way
    };
    // The open ends of a piece of automaton: (state, its alternate?) pairs.
    struct Fragment {
        int start;
        std::vector<std::pair<int, bool>> ends;
    };

    std::vector<State> states;
    std::vector<ClassSet> classes;
    int start = -1;
    std::optional<Shortcut> shortcut; // answers in place of the automaton when the pattern allows

    mutable std::vector<int> current;
    mutable std::vector<int> next;
    mutable std::vector<int> pending;
    mutable std::vector<std::uint32_t> seen;
    mutable std::uint32_t generation = 0;

    // The state sets met so far, each with its moves on ASCII characters once
    // made, so that a path of plain names costs one look-up per byte. Other
    // characters are stepped through the set each time.
    struct StateSet {
        std::vector<int> states; // sorted
        bool accepting = false;
        std::array<int, 128> next;
    };
    static constexpr std::size_t maxStateSets = 512;
    mutable std::vector<StateSet> sets;
    mutable std::map<std::vector<int>, int> setIndex;
    mutable int startSet = -1;

    int add(Kind kind, char32_t value = 0)
    {
        states.push_back({ kind, value });
        return static_cast<int>(states.size() - 1);
    }

    void connect(const std::vector<std::pair<int, bool>>& ends, int target)
    {
        for (auto [state, alternate] : ends)
            (alternate ? states[state].alternate : states[state].out) = target;
    }

    Fragment consuming(Kind kind, char32_t value = 0)
    {
        int state = add(kind, value);
        return { state, { { state, false } } };
    }

    Fragment repeated(Kind kind)
    {
        int split = add(Kind::split);
        int step = add(kind);
        states[split].out = step;
        states[step].out = split;
        return { split, { { split, true } } };
    }

    Fragment empty()
    {
        int jump = add(Kind::jump);
        return { jump, { { jump, false } } };
    }

    static void append(std::optional<Fragment>& sequence, Fragment piece, Program& program)
    {
        if (!sequence) {
            sequence = std::move(piece);
            return;
        }
        program.connect(sequence->ends, piece.start);
        sequence->ends = std::move(piece.ends);
    }

    // A sequence up to an alternative, a group's end or the pattern's end.
    std::optional<Fragment> sequence(const std::vector<Token>& tokens, std::size_t& at)
    {
        std::optional<Fragment> result;
        while (at < tokens.size()) {
            const Token& token = tokens[at];
            if (token.piece == Piece::alternative || token.piece == Piece::close)
                break;
            ++at;
            switch (token.piece) {
            case Piece::literal: {
                const auto* bytes = reinterpret_cast<const std::uint8_t*>(token.text.data());
                std::int64_t length = static_cast<std::int64_t>(token.text.size());
                for (std::int64_t i = 0; i < length;) {
                    UChar32 c;
                    U8_NEXT_OR_FFFD(bytes, i, length, c);
                    append(result, consuming(Kind::codePoint, static_cast<char32_t>(c)), *this);
                }
                break;
            }
            case Piece::oneCharacter:
                append(result, consuming(Kind::notSlash), *this);
                break;
            case Piece::componentRun:
                append(result, repeated(Kind::notSlash), *this);
                break;
            case Piece::anything:
                append(result, repeated(Kind::any), *this);
                break;
            case Piece::folders: {
                // Nothing, or anything that ends in "/".
                int skip = add(Kind::split);
                int loop = add(Kind::split);
                int step = add(Kind::any);
                int slash = add(Kind::codePoint, U'/');
                states[skip].out = loop;
                states[loop].out = step;
                states[step].out = loop;
                states[loop].alternate = slash;
                append(result, Fragment { skip, { { skip, true }, { slash, false } } }, *this);
                break;
            }
            case Piece::characterClass:
                classes.emplace_back(token.text);
                append(result, consuming(Kind::inClass, static_cast<char32_t>(classes.size() - 1)), *this);
                break;
            case Piece::open: {
                auto group = alternatives(tokens, at);
                if (!group)
                    return std::nullopt;
                append(result, std::move(*group), *this);
                break;
            }
            case Piece::alternative:
            case Piece::close:
                break;
            }
        }
        return result ? std::move(result) : std::optional(empty());
    }

    // The ways of a group, after its "{", through its "}".
    std::optional<Fragment> alternatives(const std::vector<Token>& tokens, std::size_t& at)
    {
        std::vector<Fragment> ways;
        for (;;) {
            auto way = sequence(tokens, at);
            if (!way)
                return std::nullopt;
            ways.push_back(std::move(*way));
            if (at == tokens.size())
                return std::nullopt; // never closed
            bool closing = tokens[at].piece == Piece::close;
            ++at;
            if (closing)
                break;
        }
        Fragment result = std::move(ways.back());
        for (std::size_t i = ways.size() - 1; i-- > 0;) {
            int split = add(Kind::split);
            states[split].out = ways[i].start;
            states[split].alternate = result.start;
            result.start = split;
            result.ends.insert(result.ends.end(), ways[i].ends.begin(), ways[i].ends.end());
        }
        return result;
    }

    bool compile(const std::vector<Token>& tokens)
    {
        std::size_t at = 0;
        auto whole = sequence(tokens, at);
        if (!whole || at != tokens.size())
            return false;
        connect(whole->ends, add(Kind::accept));
        start = whole->start;
        seen.assign(states.size(), 0);
        return true;
    }

    // Adds `state` and every state it reaches without consuming.
    void enter(std::vector<int>& list, int state) const
    {
        pending.push_back(state);
        while (!pending.empty()) {
            int s = pending.back();
            pending.pop_back();
            if (s < 0 || seen[s] == generation)
                continue;
            seen[s] = generation;
            const State& entry = states[s];
            if (entry.kind == Kind::split) {
                pending.push_back(entry.alternate);
                pending.push_back(entry.out);
            } else if (entry.kind == Kind::jump) {
                pending.push_back(entry.out);
            } else {
                list.push_back(s);
            }
        }
    }

    void nextGeneration() const
    {
        if (++generation == 0) {
            std::fill(seen.begin(), seen.end(), 0);
            generation = 1;
        }
    }

    bool takes(const State& state, char32_t c) const
    {
        switch (state.kind) {
        case Kind::codePoint:
            return c == state.value;
        case Kind::notSlash:
            return c != U'/';
        case Kind::any:
            return true;
        case Kind::inClass:
            return classes[state.value].contains(c);
        case Kind::split:
        case Kind::jump:
        case Kind::accept:
            return false;
        }
        return false;
    }

    // The index of the set `states` (sorted) among the known ones. Past the
    // limit the known sets are forgotten: a pattern with many states then
    // costs what it did without them, never more memory.
    int known(const std::vector<int>& states) const
    {
        if (auto found = setIndex.find(states); found != setIndex.end())
            return found->second;
        if (sets.size() == maxStateSets) {
            sets.clear();
            setIndex.clear();
            startSet = -1;
        }
        StateSet set;
        set.states = states;
        set.next.fill(-1);
        for (int s : states)
            set.accepting = set.accepting || this->states[s].kind == Kind::accept;
        sets.push_back(std::move(set));
        int index = static_cast<int>(sets.size() - 1);
        setIndex.emplace(states, index);
        return index;
    }

    // The set after reading `c` in set `from`.
    int step(int from, char32_t c) const
    {
        next.clear();
        nextGeneration();
        for (int s : sets[from].states) {
            if (takes(states[s], c))
                enter(next, states[s].out);
        }
        std::sort(next.begin(), next.end());
        return known(next);
    }

    int firstSet() const
    {
        if (startSet < 0) {
            current.clear();
            nextGeneration();
            enter(current, start);
            std::sort(current.begin(), current.end());
            startSet = known(current);
        }
        return startSet;
    }

    bool matches(std::string_view path) const
    {
        if (shortcut)
            return shortcut->matches(path);
        int at = firstSet();
        // Decoded as ICU reads UTF-8: each ill-formed sequence is one U+FFFD.
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(path.data());
        std::int64_t length = static_cast<std::int64_t>(path.size());
        for (std::int64_t i = 0; i < length;) {
            if (bytes[i] < 0x80) {
                int move = sets[at].next[bytes[i]];
                if (move < 0) {
                    std::size_t before = sets.size();
                    int reached = step(at, bytes[i]);
                    // Unless the known sets were just forgotten, `at` still names its set.
                    if (sets.size() >= before)
                        sets[at].next[bytes[i]] = reached;
                    at = reached;
                } else {
                    at = move;
                }
                ++i;
            } else {
                UChar32 c;
                U8_NEXT_OR_FFFD(bytes, i, length, c);
                at = step(at, static_cast<char32_t>(c));
            }
            if (sets[at].states.empty())
                return false;
        }
        return sets[at].accepting;
    }
};

Matcher::Matcher(std::unique_ptr<Program> program)
    : m_program(std::move(program))
{
}

Matcher::~Matcher() = default;
Matcher::Matcher(Matcher&&) noexcept = default;
Matcher& Matcher::operator=(Matcher&&) noexcept = default;

bool Matcher::matches(std::string_view path) const
{
    return m_program->matches(path);
}

std::optional<Matcher> matcher(std::string_view pattern)
{
    auto program = std::make_unique<Matcher::Program>();
    auto read = tokens(pattern);
    // A shortcut's translation is escaped ASCII text and the two star forms,
    // which always compiles: the common patterns need neither ICU nor the
    // automaton, which spares a process its first use of ICU's regex engine.
    if ((program->shortcut = Shortcut::of(read)))
        return Matcher(std::move(program));
    // ICU's verdict on the translation decides what is a pattern at all.
    if (!regex(pattern))
        return std::nullopt;
    try {
        if (!program->compile(read))
            return std::nullopt;
    } catch (const RegexError&) {
        return std::nullopt;
    }
    return Matcher(std::move(program));
}

} // namespace zephra::Glob
