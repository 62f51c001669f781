#include "ZephraCodeKit/Search/GrepMatcher.h"

#include "ZephraCodeKit/Search/GrepAutomaton.h"
#include "ZephraCodeKit/Search/GrepLiterals.h"
#include "ZephraModelKit/Support/Regex.h"
#include "ZephraModelKit/Support/UTF8.h"
#include "ZephraModelKit/Support/Text.h"

#include <algorithm>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <unicode/regex.h>
#include <unicode/utext.h>

namespace zephra {

namespace {

constexpr std::size_t none = std::numeric_limits<std::size_t>::max();

bool isASCII(std::string_view text)
{
    std::size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + i, 8);
        if (word & 0x8080808080808080ull)
            return false;
    }
    for (; i < text.size(); ++i) {
        if (static_cast<unsigned char>(text[i]) >= 0x80)
            return false;
    }
    return true;
}

std::size_t countNewlines(const char* begin, const char* end)
{
    std::size_t count = 0;
#if defined(__SSE2__)
    // Each match subtracts -1 from a byte counter; the counters are summed
    // before any of them can overflow.
    const __m128i newline = _mm_set1_epi8('\n');
    const __m128i zero = _mm_setzero_si128();
    while (end - begin >= 16) {
        __m128i counters = zero;
        for (int round = 0; round < 255 && end - begin >= 16; ++round, begin += 16) {
            __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(begin));
            counters = _mm_sub_epi8(counters, _mm_cmpeq_epi8(block, newline));
        }
        __m128i sums = _mm_sad_epu8(counters, zero);
        count += static_cast<std::size_t>(_mm_cvtsi128_si32(sums)) + static_cast<std::size_t>(_mm_extract_epi16(sums, 4));
    }
#endif
    for (; begin < end; ++begin)
        count += *begin == '\n';
    return count;
}

char asciiLower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

// Where a candidate stretch starts: the next occurrence of a text, or of any
// byte outside ASCII.
class Finder {
public:
    virtual ~Finder() = default;
    virtual std::size_t next(std::string_view text, std::size_t from) const = 0;
};

// How common each ASCII byte is in source text, 0 the most common (measured
// on C headers); bytes outside ASCII count as rare.
int commonness(unsigned char byte)
{
    static constexpr unsigned char ranks[128] = { 98, 99, 100, 101, 102, 103, 104, 105, 106, 52, 10, 107, 97, 108, 109,
        110, 111, 112, 113, 114, 115, 116, 117, 118, 119, 120, 121, 122, 123, 124, 125, 126, 0, 90, 71, 46, 95, 92, 77,
        55, 22, 21, 18, 88, 23, 40, 47, 34, 39, 48, 56, 64, 70, 59, 69, 79, 72, 62, 58, 44, 65, 66, 67, 93, 84, 32, 54,
        29, 43, 15, 49, 50, 63, 25, 85, 61, 28, 42, 26, 27, 33, 86, 31, 14, 20, 53, 60, 78, 51, 68, 89, 81, 76, 82, 96,
        2, 91, 9, 41, 11, 12, 1, 17, 36, 24, 6, 83, 35, 13, 30, 4, 8, 16, 80, 7, 5, 3, 19, 38, 57, 45, 37, 75, 73, 87,
        74, 94, 127 };
    return byte < 128 ? ranks[byte] : 100;
}

bool isASCIILetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Finds a text by testing two of its rarer bytes sixteen start positions at a
// time, then comparing the whole text where both fit. With `folded`, the text
// is ASCII and compared ignoring ASCII case.
class PairFinder final : public Finder {
public:
    PairFinder(std::string literal, bool folded)
        : m_literal(std::move(literal))
        , m_folded(folded)
    {
        if (m_folded) {
            for (auto& c : m_literal)
                c = asciiLower(c);
        }
        auto rank = [&](std::size_t i) { return commonness(static_cast<unsigned char>(m_literal[i])); };
        for (std::size_t i = 1; i < m_literal.size(); ++i) {
            if (rank(i) > rank(m_first))
                m_first = i;
        }
        m_second = m_first == 0 && m_literal.size() > 1 ? 1 : 0;
        for (std::size_t i = 0; i < m_literal.size(); ++i) {
            if (i != m_first && rank(i) > rank(m_second))
                m_second = i;
        }
    }

    std::size_t next(std::string_view text, std::size_t from) const override
    {
        std::size_t length = m_literal.size();
        if (from > text.size() || text.size() - from < length)
            return none;
        std::size_t last = text.size() - length; // the last possible start
        std::size_t at = from;
#if defined(__SSE2__)
        const __m128i first = _mm_set1_epi8(m_literal[m_first]);
        const __m128i second = _mm_set1_epi8(m_literal[m_second]);
        const __m128i foldFirst = _mm_set1_epi8(m_folded && isASCIILetter(m_literal[m_first]) ? 0x20 : 0);
        const __m128i foldSecond = _mm_set1_epi8(m_folded && isASCIILetter(m_literal[m_second]) ? 0x20 : 0);
        for (; at + 15 <= last; at += 16) {
            const char* base = text.data() + at;
            __m128i a = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(base + m_first)), foldFirst);
            __m128i b = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(base + m_second)), foldSecond);
            unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, second))));
            while (mask) {
                std::size_t start = at + static_cast<std::size_t>(__builtin_ctz(mask));
                if (equalsAt(text, start))
                    return start;
                mask &= mask - 1;
            }
        }
#endif
        for (; at <= last; ++at) {
            if (equalsAt(text, at))
                return at;
        }
        return none;
    }

private:
    bool equalsAt(std::string_view text, std::size_t start) const
    {
        if (!m_folded)
            return std::memcmp(text.data() + start, m_literal.data(), m_literal.size()) == 0;
        for (std::size_t i = 0; i < m_literal.size(); ++i) {
            if (asciiLower(text[start + i]) != m_literal[i])
                return false;
        }
        return true;
    }

    std::string m_literal;
    bool m_folded;
    std::size_t m_first = 0;
    std::size_t m_second = 0;
};

class NonASCIIFinder final : public Finder {
public:
    std::size_t next(std::string_view text, std::size_t from) const override
    {
        std::size_t i = from;
        for (; i + 8 <= text.size(); i += 8) {
            std::uint64_t word;
            std::memcpy(&word, text.data() + i, 8);
            if (word & 0x8080808080808080ull)
                break;
        }
        for (; i < text.size(); ++i) {
            if (static_cast<unsigned char>(text[i]) >= 0x80)
                return i;
        }
        return none;
    }
};

[[noreturn]] void throwCompileError(UErrorCode status)
{
    throw RegexError(u_errorName(status));
}

} // namespace

struct GrepMatcher::Impl {
    std::unique_ptr<icu::RegexPattern> pattern;
    bool caseInsensitive = false;
    GrepLiterals literals;
    std::vector<std::unique_ptr<Finder>> finders;
    // Decides ASCII lines without ICU, when the pattern allows.
    std::unique_ptr<GrepAutomaton> automaton;
};

class GrepMatcher::Scratch {
public:
    Scratch(const icu::RegexPattern& pattern, std::stop_token stop)
        : stop(std::move(stop))
    {
        UErrorCode status = U_ZERO_ERROR;
        matcher.reset(pattern.matcher(status));
        if (U_FAILURE(status))
            throwCompileError(status);
        // A pattern that backtracks for ever on some line must not outlive
        // the turn: ICU asks now and then whether to go on.
        matcher->setMatchCallback(&Scratch::keepGoing, this, status);
        Regex::limit(*matcher);
    }
    ~Scratch() { utext_close(&text); }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    static UBool U_CALLCONV keepGoing(const void* context, int32_t)
    {
        return !static_cast<const Scratch*>(context)->stop.stop_requested();
    }

    std::stop_token stop;
    std::size_t undecidedLines = 0;
    int timeOuts = 0;
    std::unique_ptr<icu::RegexMatcher> matcher;
    UText text = UTEXT_INITIALIZER;
    std::string decoded;
    GrepAutomaton::Cache automaton;
    std::vector<std::size_t> nextHits; // per finder, the next occurrence at or after the search point
};

GrepMatcher::GrepMatcher(std::string_view pattern, bool caseInsensitive)
    : m_impl(std::make_unique<Impl>())
{
    auto source = icu::UnicodeString::fromUTF8(icu::StringPiece(pattern.data(), static_cast<int32_t>(pattern.size())));
    UParseError where {};
    UErrorCode status = U_ZERO_ERROR;
    m_impl->pattern.reset(icu::RegexPattern::compile(source, caseInsensitive ? UREGEX_CASE_INSENSITIVE : 0, where, status));
    if (U_FAILURE(status))
        throwCompileError(status);
    m_impl->caseInsensitive = caseInsensitive;
    m_impl->literals = GrepLiterals::of(pattern, caseInsensitive);
    m_impl->automaton = GrepAutomaton::compile(pattern, caseInsensitive);
    for (auto& literal : m_impl->literals.required) {
        m_impl->finders.push_back(std::make_unique<PairFinder>(literal, caseInsensitive));
    }
    // Case folding can match ASCII pattern text against other characters
    // ("k" and the Kelvin sign), so lines outside ASCII always get checked.
    if (caseInsensitive && !m_impl->finders.empty())
        m_impl->finders.push_back(std::make_unique<NonASCIIFinder>());
}

GrepMatcher::~GrepMatcher() = default;

GrepMatcher::ScratchPointer GrepMatcher::makeScratch(std::stop_token stop) const
{
    return ScratchPointer(new Scratch(*m_impl->pattern, std::move(stop)));
}

std::size_t GrepMatcher::undecidedLines(const Scratch& scratch)
{
    return scratch.undecidedLines;
}

void GrepMatcher::ScratchDeleter::operator()(Scratch* scratch) const
{
    delete scratch;
}

const std::vector<std::string>& GrepMatcher::literals() const
{
    return m_impl->literals.required;
}

bool GrepMatcher::lineMatches(std::string_view line, Scratch& scratch) const
{
    if (m_impl->automaton) {
        if (auto decided = m_impl->automaton->matches(line, scratch.automaton))
            return *decided;
    }
    return regexMatches(line, scratch);
}

bool GrepMatcher::regexMatches(std::string_view line, Scratch& scratch) const
{
    // Each time-out costs ICU's whole time limit: a pattern that backtracks
    // without end on a few lines would do so on most, so past a few the
    // search stops asking ICU instead of running for as many limits as the
    // files have lines.
    if (scratch.timeOuts >= maxTimeOuts) {
        ++scratch.undecidedLines;
        return false;
    }
    std::string_view text = line;
    if (!isASCII(line) && !utf8::isValid(line)) {
        scratch.decoded = utf8::decodeLossy(line);
        text = scratch.decoded;
    }
    UErrorCode status = U_ZERO_ERROR;
    utext_openUTF8(&scratch.text, text.data(), static_cast<int64_t>(text.size()), &status);
    if (U_FAILURE(status))
        return false;
    scratch.matcher->reset(&scratch.text);
    // An expression that exhausts ICU's limits on a line finds nothing there;
    // the search says how many lines that left undecided.
    bool found = scratch.matcher->find(status) && U_SUCCESS(status);
    if (status == U_REGEX_TIME_OUT || status == U_REGEX_STACK_OVERFLOW)
        ++scratch.undecidedLines;
    if (status == U_REGEX_TIME_OUT)
        ++scratch.timeOuts;
    return found;
}

void GrepMatcher::forEachMatchingLine(std::string_view text, Scratch& scratch, bool numbered,
    const LineVisitor& visit) const
{
    const char* data = text.data();
    std::size_t size = text.size();
    auto lineEnd = [&](std::size_t from) {
        auto* found = static_cast<const char*>(std::memchr(data + from, '\n', size - from));
        return found ? static_cast<std::size_t>(found - data) : size;
    };

    auto& finders = m_impl->finders;
    if (finders.empty()) {
        std::size_t number = 1;
        for (std::size_t start = 0;;) {
            std::size_t end = start < size ? lineEnd(start) : size;
            std::string_view line = text.substr(start, end - start);
            if (lineMatches(line, scratch) && !visit(number, line))
                return;
            if (end == size)
                return;
            start = end + 1;
            ++number;
        }
    }

    // Literal-only patterns need no expression: the finders are exact for
    // them, except that folded search cannot judge text outside ASCII.
    bool trustFinders = m_impl->literals.wholePattern;
    scratch.nextHits.assign(finders.size(), 0);
    for (std::size_t i = 0; i < finders.size(); ++i)
        scratch.nextHits[i] = finders[i]->next(text, 0);

    std::size_t lineStart = 0; // start of the first line not yet passed
    std::size_t number = 1;    // its number
    for (;;) {
        std::size_t hit = *std::min_element(scratch.nextHits.begin(), scratch.nextHits.end());
        if (hit == none)
            return;
        std::size_t start = lineStart;
        if (hit > lineStart) {
            if (auto* newline = static_cast<const char*>(::memrchr(data + lineStart, '\n', hit - lineStart)))
                start = static_cast<std::size_t>(newline - data) + 1;
        }
        if (numbered)
            number += countNewlines(data + lineStart, data + start);
        std::size_t end = lineEnd(hit);
        std::string_view line = text.substr(start, end - start);
        bool matches = trustFinders && (!m_impl->caseInsensitive || isASCII(line)) ? true : lineMatches(line, scratch);
        if (matches && !visit(number, line))
            return;
        if (end == size)
            return;
        lineStart = end + 1;
        ++number;
        for (std::size_t i = 0; i < finders.size(); ++i) {
            if (scratch.nextHits[i] < lineStart)
                scratch.nextHits[i] = finders[i]->next(text, lineStart);
        }
    }
}

} // namespace zephra
