#include "ZephraModelKit/Support/Regex.h"

#include <mutex>

#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>

namespace zephra {

namespace {

[[noreturn]] void throwICUError(UErrorCode status)
{
    throw RegexError(u_errorName(status));
}

// A search that failed: past a limit the answer is unknown; any other
// failure finds nothing, as before.
void checkSearch(UErrorCode status)
{
    if (status == U_REGEX_TIME_OUT || status == U_REGEX_STACK_OVERFLOW)
        throw RegexLimitError(u_errorName(status));
}

uint32_t icuFlags(unsigned flags)
{
    uint32_t result = 0;
    if (flags & Regex::caseInsensitive)
        result |= UREGEX_CASE_INSENSITIVE;
    if (flags & Regex::multiline)
        result |= UREGEX_MULTILINE;
    if (flags & Regex::dotMatchesLineSeparators)
        result |= UREGEX_DOTALL;
    if (flags & Regex::allowCommentsAndWhitespace)
        result |= UREGEX_COMMENTS;
    if (flags & Regex::ignoreMetacharacters)
        result |= UREGEX_LITERAL;
    if (flags & Regex::unixLineSeparators)
        result |= UREGEX_UNIX_LINES;
    if (flags & Regex::unicodeWordBoundaries)
        result |= UREGEX_UWORD;
    return result;
}

// A UTF-8 view of the searched text that lives on the stack for one call.
class UTF8Text {
public:
    explicit UTF8Text(std::string_view text)
    {
        UErrorCode status = U_ZERO_ERROR;
        utext_openUTF8(&m_text, text.data(), static_cast<int64_t>(text.size()), &status);
        if (U_FAILURE(status))
            throwICUError(status);
    }
    ~UTF8Text() { utext_close(&m_text); }
    UTF8Text(const UTF8Text&) = delete;
    UTF8Text& operator=(const UTF8Text&) = delete;

    UText* get() { return &m_text; }

private:
    UText m_text = UTEXT_INITIALIZER;
};

// One piece of a parsed replacement template: literal text or a group's text.
struct TemplatePiece {
    std::string literal;
    int32_t group = -1;
};

std::string toUTF8(const icu::UnicodeString& text)
{
    std::string result;
    text.toUTF8String(result);
    return result;
}

} // namespace

struct Regex::Impl {
    std::unique_ptr<icu::RegexPattern> pattern;
    int32_t groupCount = 0;

    // Matchers carry per-search state, so each call borrows one; keeping the
    // spares avoids an allocation per search when a caller matches line by line.
    std::mutex poolMutex;
    std::vector<std::unique_ptr<icu::RegexMatcher>> pool;

    class Lease {
    public:
        Lease(Impl& impl, std::string_view text)
            : m_impl(impl)
            , m_text(text)
        {
            {
                std::lock_guard lock(impl.poolMutex);
                if (!impl.pool.empty()) {
                    m_matcher = std::move(impl.pool.back());
                    impl.pool.pop_back();
                }
            }
            UErrorCode status = U_ZERO_ERROR;
            if (!m_matcher) {
                m_matcher.reset(impl.pattern->matcher(status));
                if (U_FAILURE(status))
                    throwICUError(status);
                Regex::limit(*m_matcher);
            }
            m_matcher->reset(m_text.get());
        }
        ~Lease()
        {
            std::lock_guard lock(m_impl.poolMutex);
            m_impl.pool.push_back(std::move(m_matcher));
        }
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;

        icu::RegexMatcher& operator*() { return *m_matcher; }
        icu::RegexMatcher* operator->() { return m_matcher.get(); }

    private:
        Impl& m_impl;
        UTF8Text m_text;
        std::unique_ptr<icu::RegexMatcher> m_matcher;
    };

    static Match currentMatch(icu::RegexMatcher& matcher)
    {
        UErrorCode status = U_ZERO_ERROR;
        auto rangeOf = [&](int32_t group) -> std::optional<Range> {
            int64_t start = matcher.start64(group, status);
            int64_t end = matcher.end64(group, status);
            if (U_FAILURE(status))
                throwICUError(status);
            if (start < 0)
                return std::nullopt;
            return Range { static_cast<std::size_t>(start), static_cast<std::size_t>(end - start) };
        };
        Match match;
        match.range = *rangeOf(0);
        int32_t count = matcher.groupCount();
        match.groups.reserve(count);
        for (int32_t group = 1; group <= count; ++group)
            match.groups.push_back(rangeOf(group));
        return match;
    }

    // ICU's replacement syntax: "\x" is x literally ("\uhhhh" and "\Uhhhhhhhh"
    // name a code point), "$n" takes as many digits as still name a group,
    // "${name}" a named group; any other "$" is an error.
    std::vector<TemplatePiece> parseTemplate(std::string_view text) const
    {
        auto source = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
        std::vector<TemplatePiece> pieces;
        icu::UnicodeString literal;
        auto flushLiteral = [&] {
            if (!literal.isEmpty())
                pieces.push_back({ toUTF8(literal), -1 });
            literal.remove();
        };
        int32_t length = source.length();
        int32_t index = 0;
        while (index < length) {
            UChar32 c = source.char32At(index);
            index = source.moveIndex32(index, 1);
            if (c == u'\\') {
                if (index >= length)
                    break;
                c = source.char32At(index);
                if (c == u'u' || c == u'U') {
                    int32_t after = index;
                    UChar32 escaped = source.unescapeAt(after);
                    if (escaped != static_cast<UChar32>(0xFFFFFFFF)) {
                        literal.append(escaped);
                        index = after;
                        continue;
                    }
                }
                literal.append(c);
                index = source.moveIndex32(index, 1);
                continue;
            }
            if (c != u'$') {
                literal.append(c);
                continue;
            }
            int32_t group = -1;
            UChar32 next = index < length ? source.char32At(index) : U_SENTINEL;
            if (next == u'{') {
                int32_t close = source.indexOf(u'}', index + 1);
                if (close < 0)
                    throwICUError(U_REGEX_INVALID_CAPTURE_GROUP_NAME);
                icu::UnicodeString name = source.tempSubStringBetween(index + 1, close);
                for (int32_t i = 0; i < name.length(); ++i) {
                    char16_t unit = name.charAt(i);
                    bool allowed = (unit >= u'A' && unit <= u'Z') || (unit >= u'a' && unit <= u'z') || (unit >= u'0' && unit <= u'9');
                    if (!allowed)
                        throwICUError(U_REGEX_INVALID_CAPTURE_GROUP_NAME);
                }
                UErrorCode status = U_ZERO_ERROR;
                group = pattern->groupNumberFromName(name, status);
                if (U_FAILURE(status) || group <= 0)
                    throwICUError(U_REGEX_INVALID_CAPTURE_GROUP_NAME);
                index = close + 1;
            } else if (next != U_SENTINEL && u_isdigit(next)) {
                group = 0;
                int digits = 0;
                while (index < length && u_isdigit(source.char32At(index))) {
                    int32_t value = group * 10 + u_charDigitValue(source.char32At(index));
                    if (value > groupCount)
                        break;
                    group = value;
                    ++digits;
                    index = source.moveIndex32(index, 1);
                }
                if (digits == 0)
                    throwICUError(U_INDEX_OUTOFBOUNDS_ERROR);
            } else {
                throwICUError(U_REGEX_INVALID_CAPTURE_GROUP_NAME);
            }
            flushLiteral();
            pieces.push_back({ {}, group });
        }
        flushLiteral();
        return pieces;
    }
};

unsigned Regex::flagsFromPlatformOptions(unsigned options)
{
    unsigned flags = none;
    if (options & 1)
        flags |= caseInsensitive;
    if (options & 2)
        flags |= allowCommentsAndWhitespace;
    if (options & 4)
        flags |= ignoreMetacharacters;
    if (options & 8)
        flags |= dotMatchesLineSeparators;
    if (options & 16)
        flags |= multiline;
    if (options & 32)
        flags |= unixLineSeparators;
    if (options & 64)
        flags |= unicodeWordBoundaries;
    return flags;
}

Regex::Regex(std::string_view pattern, unsigned flags)
    : m_impl(std::make_unique<Impl>())
{
    auto source = icu::UnicodeString::fromUTF8(icu::StringPiece(pattern.data(), static_cast<int32_t>(pattern.size())));
    UParseError where {};
    UErrorCode status = U_ZERO_ERROR;
    m_impl->pattern.reset(icu::RegexPattern::compile(source, icuFlags(flags), where, status));
    if (U_FAILURE(status))
        throwICUError(status);
    // Only a matcher knows the group count; it then serves the first search.
    std::unique_ptr<icu::RegexMatcher> matcher(m_impl->pattern->matcher(status));
    if (U_FAILURE(status))
        throwICUError(status);
    m_impl->groupCount = matcher->groupCount();
    limit(*matcher);
    m_impl->pool.push_back(std::move(matcher));
}

Regex::~Regex() = default;
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;

void Regex::limit(icu::RegexMatcher& matcher)
{
    UErrorCode status = U_ZERO_ERROR;
    matcher.setTimeLimit(timeLimitSteps, status);
    matcher.setStackLimit(stackLimitBytes, status);
}

std::size_t Regex::captureGroupCount() const
{
    return static_cast<std::size_t>(m_impl->groupCount);
}

std::optional<Regex::Match> Regex::firstMatch(std::string_view text, std::size_t from) const
{
    if (from > text.size())
        return std::nullopt;
    Impl::Lease matcher(*m_impl, text);
    UErrorCode status = U_ZERO_ERROR;
    if (!matcher->find(static_cast<int64_t>(from), status) || U_FAILURE(status)) {
        checkSearch(status);
        return std::nullopt;
    }
    return Impl::currentMatch(*matcher);
}

bool Regex::matchesWhole(std::string_view text) const
{
    Impl::Lease matcher(*m_impl, text);
    UErrorCode status = U_ZERO_ERROR;
    bool whole = matcher->matches(status);
    checkSearch(status);
    return whole && U_SUCCESS(status);
}

std::vector<Regex::Match> Regex::allMatches(std::string_view text) const
{
    Impl::Lease matcher(*m_impl, text);
    std::vector<Match> matches;
    UErrorCode status = U_ZERO_ERROR;
    // ICU's find() steps past an empty match by one code point on its own.
    while (matcher->find(status) && U_SUCCESS(status))
        matches.push_back(Impl::currentMatch(*matcher));
    checkSearch(status);
    return matches;
}

std::string Regex::replacingAll(std::string_view text, std::string_view replacementTemplate) const
{
    Impl::Lease matcher(*m_impl, text);
    std::optional<std::vector<TemplatePiece>> pieces;
    std::string result;
    std::size_t copied = 0;
    UErrorCode status = U_ZERO_ERROR;
    while (matcher->find(status) && U_SUCCESS(status)) {
        // Like ICU, a bad template is only an error once something matched.
        if (!pieces)
            pieces = m_impl->parseTemplate(replacementTemplate);
        Match match = Impl::currentMatch(*matcher);
        result.append(text.substr(copied, match.range.offset - copied));
        for (const auto& piece : *pieces) {
            if (piece.group < 0) {
                result += piece.literal;
                continue;
            }
            auto range = piece.group == 0 ? std::optional(match.range) : match.groups[piece.group - 1];
            if (range)
                result.append(text.substr(range->offset, range->length));
        }
        copied = match.range.offset + match.range.length;
    }
    checkSearch(status);
    result.append(text.substr(copied));
    return result;
}

std::string Regex::escapedPattern(std::string_view literal)
{
    static constexpr std::string_view metacharacters = "*?+[(){}^$|\\./";
    std::string result;
    result.reserve(literal.size());
    for (char c : literal) {
        if (metacharacters.find(c) != std::string_view::npos)
            result += '\\';
        result += c;
    }
    return result;
}

std::string Regex::escapedTemplate(std::string_view literal)
{
    std::string result;
    result.reserve(literal.size());
    for (char c : literal) {
        if (c == '\\' || c == '$')
            result += '\\';
        result += c;
    }
    return result;
}

} // namespace zephra
