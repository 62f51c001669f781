#include "ZephraModelKit/Support/Text.h"

#include "ZephraModelKit/Support/SearchFold.h"
#include "ZephraModelKit/Support/UTF8.h"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/normalizer2.h>
#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>

namespace zephra::text {

namespace {

using utf8::Decoded;

icu::StringPiece piece(std::string_view text)
{
    return icu::StringPiece(text.data(), static_cast<int32_t>(text.size()));
}

// Line ends written as CR LF: each pair is one cluster of two bytes.
std::size_t crlfPairs(std::string_view text)
{
    std::size_t pairs = 0;
    const char* end = text.data() + text.size();
    for (const char* at = text.data(); at < end;) {
        const auto* cr = static_cast<const char*>(std::memchr(at, '\r', static_cast<std::size_t>(end - at)));
        if (!cr)
            break;
        if (cr + 1 < end && cr[1] == '\n')
            ++pairs;
        at = cr + 1;
    }
    return pairs;
}

// Below U+0300 no scalar joins a neighbour (no marks, joiners, prepended
// signs, Hangul or regional indicators live there), so each scalar is a
// cluster of its own except CR LF. Absent for text outside that range or not
// valid UTF-8, which ICU counts. ASCII (all of it or long runs) goes eight
// bytes at a time: a long history is weighed whole when it is resumed.
std::optional<std::size_t> latinGraphemeCount(std::string_view text)
{
    constexpr std::uint64_t highBits = 0x8080808080808080ull;
    const char* data = text.data();
    std::size_t size = text.size();
    std::size_t scalars = 0;
    for (std::size_t at = 0; at < size;) {
        for (std::uint64_t word = 0; at + 8 <= size; at += 8, scalars += 8) {
            std::memcpy(&word, data + at, 8);
            if (word & highBits)
                break;
        }
        if (at >= size)
            break;
        auto byte = static_cast<unsigned char>(data[at]);
        if (byte < 0x80) {
            ++at;
        } else if (byte >= 0xC2 && byte <= 0xCB && at + 1 < size
            && utf8::isContinuation(static_cast<unsigned char>(data[at + 1]))) {
            at += 2; // U+0080 to U+02FF
        } else {
            return std::nullopt;
        }
        ++scalars;
    }
    return scalars - crlfPairs(text);
}

struct BreakIteratorCloser {
    void operator()(UBreakIterator* iterator) const { ubrk_close(iterator); }
};

// Opening a break iterator loads rules and costs far more than one walk, so
// each thread keeps one and points it at each new text.
class GraphemeWalk {
public:
    explicit GraphemeWalk(std::string_view text)
    {
        static thread_local std::unique_ptr<UBreakIterator, BreakIteratorCloser> cached;
        UErrorCode status = U_ZERO_ERROR;
        if (!cached)
            cached.reset(ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status));
        m_iterator = cached.get();
        utext_openUTF8(&m_text, text.data(), static_cast<int64_t>(text.size()), &status);
        if (m_iterator && U_SUCCESS(status))
            ubrk_setUText(m_iterator, &m_text, &status);
        m_ok = m_iterator && U_SUCCESS(status);
    }
    ~GraphemeWalk() { utext_close(&m_text); }
    GraphemeWalk(const GraphemeWalk&) = delete;
    GraphemeWalk& operator=(const GraphemeWalk&) = delete;

    bool ok() const { return m_ok; }
    UBreakIterator* iterator() const { return m_iterator; }

private:
    UText m_text = UTEXT_INITIALIZER;
    UBreakIterator* m_iterator = nullptr;
    bool m_ok = false;
};

std::string normalized(std::string_view text, const icu::Normalizer2* (*instance)(UErrorCode&))
{
    if (utf8::isASCII(text))
        return std::string(text);
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* normalizer = instance(status);
    std::string out;
    out.reserve(text.size());
    icu::StringByteSink<std::string> sink(&out);
    normalizer->normalizeUTF8(0, piece(text), sink, nullptr, status);
    if (U_FAILURE(status))
        return std::string(text);
    return out;
}

bool isLineBreak(char32_t scalar)
{
    switch (scalar) {
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x85:
    case 0x2028:
    case 0x2029:
        return true;
    default:
        return false;
    }
}

std::string_view trimming(std::string_view text, bool (*shouldTrim)(char32_t))
{
    std::size_t begin = 0;
    while (begin < text.size()) {
        Decoded decoded = utf8::decode(text, begin);
        if (!decoded.valid || !shouldTrim(decoded.scalar))
            break;
        begin += decoded.length;
    }
    std::size_t end = text.size();
    while (end > begin) {
        std::size_t start;
        Decoded decoded = utf8::decodeBefore(text, end, start);
        if (!decoded.valid || !shouldTrim(decoded.scalar))
            break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }
char asciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - ('a' - 'A')) : c; }

// Decomposes, drops the nonspacing marks that carry accents, then folds case,
// so "Ação" and "acao" give the same text.
icu::UnicodeString foldedUnicode(std::string_view text)
{
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString source = icu::UnicodeString::fromUTF8(piece(text));
    icu::UnicodeString decomposed = icu::Normalizer2::getNFDInstance(status)->normalize(source, status);
    if (U_FAILURE(status))
        decomposed = source;
    icu::UnicodeString stripped;
    for (int32_t i = 0; i < decomposed.length();) {
        UChar32 c = decomposed.char32At(i);
        if (u_charType(c) != U_NON_SPACING_MARK)
            stripped.append(c);
        i += U16_LENGTH(c);
    }
    stripped.foldCase(U_FOLD_CASE_DEFAULT);
    return stripped;
}

} // namespace

std::size_t graphemeCount(std::string_view text)
{
    if (auto count = latinGraphemeCount(text))
        return *count;
    GraphemeWalk walk(text);
    if (!walk.ok())
        return text.size();
    std::size_t count = 0;
    ubrk_first(walk.iterator());
    while (ubrk_next(walk.iterator()) != UBRK_DONE)
        ++count;
    return count;
}

std::string_view graphemePrefix(std::string_view text, std::size_t count)
{
    if (count == 0)
        return text.substr(0, 0);
    // Inside the leading ASCII run only CR LF spans two bytes. A boundary at
    // the run's end is not certain (a combining mark may follow), so that case
    // is left to ICU.
    std::size_t asciiRun = utf8::asciiPrefixLength(text);
    std::size_t clusters = 0;
    std::size_t end = 0;
    while (clusters < count && end < asciiRun) {
        end += (text[end] == '\r' && end + 1 < asciiRun && text[end + 1] == '\n') ? 2 : 1;
        ++clusters;
    }
    if (asciiRun == text.size() || (clusters == count && end < asciiRun))
        return text.substr(0, end);
    GraphemeWalk walk(text);
    if (!walk.ok())
        return text.substr(0, std::min(count, text.size()));
    ubrk_first(walk.iterator());
    int32_t boundary = 0;
    for (std::size_t i = 0; i < count; ++i) {
        int32_t next = ubrk_next(walk.iterator());
        if (next == UBRK_DONE)
            return text;
        boundary = next;
    }
    return text.substr(0, static_cast<std::size_t>(boundary));
}

std::string_view graphemeSuffix(std::string_view text, std::size_t count)
{
    if (count == 0)
        return text.substr(text.size());
    if (utf8::isASCII(text)) {
        std::size_t i = text.size();
        for (std::size_t clusters = 0; clusters < count && i > 0; ++clusters)
            i -= (i >= 2 && text[i - 1] == '\n' && text[i - 2] == '\r') ? 2 : 1;
        return text.substr(i);
    }
    GraphemeWalk walk(text);
    if (!walk.ok())
        return text.substr(text.size() - std::min(count, text.size()));
    int32_t boundary = ubrk_last(walk.iterator());
    for (std::size_t i = 0; i < count; ++i) {
        int32_t previous = ubrk_previous(walk.iterator());
        if (previous == UBRK_DONE)
            return text;
        boundary = previous;
    }
    return text.substr(static_cast<std::size_t>(boundary));
}

std::string nfc(std::string_view text) { return normalized(text, &icu::Normalizer2::getNFCInstance); }

std::string nfd(std::string_view text) { return normalized(text, &icu::Normalizer2::getNFDInstance); }

bool isNFC(std::string_view text)
{
    std::size_t asciiRun = utf8::asciiPrefixLength(text);
    if (asciiRun == text.size())
        return true;
    if (!utf8::isValid(text.substr(asciiRun)))
        return false;
    // Start at the last ASCII letter: a combining mark after it may compose with it.
    std::size_t start = asciiRun > 0 ? asciiRun - 1 : 0;
    UErrorCode status = U_ZERO_ERROR;
    bool result = icu::Normalizer2::getNFCInstance(status)->isNormalizedUTF8(piece(text.substr(start)), status);
    return U_SUCCESS(status) && result;
}

// Equivalence and hashing both go through NFC, which most text already is,
// so the common case never builds a normalized copy.
bool canonicallyEquivalent(std::string_view a, std::string_view b)
{
    if (a == b)
        return true;
    if (isNFC(a) && isNFC(b))
        return false;
    // Normalizing would turn different stray bytes into the same U+FFFD.
    if (!utf8::isValid(a) || !utf8::isValid(b))
        return false;
    return nfc(a) == nfc(b);
}

std::size_t canonicalHash(std::string_view text)
{
    if (isNFC(text) || !utf8::isValid(text))
        return std::hash<std::string_view> {}(text);
    return std::hash<std::string> {}(nfc(text));
}

bool isWhitespaceOrNewline(char32_t scalar) { return u_hasBinaryProperty(static_cast<UChar32>(scalar), UCHAR_WHITE_SPACE); }

bool isWhitespace(char32_t scalar) { return isWhitespaceOrNewline(scalar) && !isLineBreak(scalar); }

std::string_view trimmingWhitespaceAndNewlines(std::string_view text) { return trimming(text, &isWhitespaceOrNewline); }

std::string_view trimmingWhitespace(std::string_view text) { return trimming(text, &isWhitespace); }

std::string_view trimmingSpacesAndTabs(std::string_view text)
{
    return trimming(text, [](char32_t scalar) { return scalar == ' ' || scalar == '\t'; });
}

std::string lowercased(std::string_view text)
{
    std::string out;
    if (utf8::isASCII(text)) {
        out.resize(text.size());
        std::transform(text.begin(), text.end(), out.begin(), asciiLower);
        return out;
    }
    UErrorCode status = U_ZERO_ERROR;
    icu::StringByteSink<std::string> sink(&out);
    // The root locale: no Turkish dotless i or other language rules.
    icu::CaseMap::utf8ToLower("", 0, piece(text), sink, nullptr, status);
    return U_SUCCESS(status) ? out : std::string(text);
}

std::string uppercased(std::string_view text)
{
    std::string out;
    if (utf8::isASCII(text)) {
        out.resize(text.size());
        std::transform(text.begin(), text.end(), out.begin(), asciiUpper);
        return out;
    }
    UErrorCode status = U_ZERO_ERROR;
    icu::StringByteSink<std::string> sink(&out);
    icu::CaseMap::utf8ToUpper("", 0, piece(text), sink, nullptr, status);
    return U_SUCCESS(status) ? out : std::string(text);
}

bool containsIgnoringCaseAndAccents(std::string_view haystack, std::string_view needle)
{
    // An empty query matches nothing, as the platform's string search answers.
    if (needle.empty())
        return false;
    if (utf8::isASCII(haystack) && utf8::isASCII(needle)) {
        auto found = std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end(),
            [](char a, char b) { return asciiLower(a) == asciiLower(b); });
        return found != haystack.end();
    }
    icu::UnicodeString foldedNeedle = foldedUnicode(needle);
    if (foldedNeedle.isEmpty())
        return false;
    return foldedUnicode(haystack).indexOf(foldedNeedle) >= 0;
}

std::string foldedForSearch(std::string_view text)
{
    std::string folded;
    if (utf8::isASCII(text)) {
        folded.resize(text.size());
        std::transform(text.begin(), text.end(), folded.begin(), asciiLower);
        return folded;
    }
    foldedUnicode(text).toUTF8String(folded);
    return folded;
}

std::vector<std::string_view> splitAtLineFeeds(std::string_view text)
{
    std::vector<std::string_view> pieces;
    while (true) {
        std::size_t end = text.find('\n');
        pieces.push_back(text.substr(0, end));
        if (end == std::string_view::npos)
            return pieces;
        text.remove_prefix(end + 1);
    }
}

std::vector<std::string_view> lineFeedTerminatedLines(std::string_view text)
{
    if (text.ends_with('\n'))
        text.remove_suffix(1);
    else if (text.empty())
        return {};
    return splitAtLineFeeds(text);
}

} // namespace zephra::text
