/*
 * Redacts secrets in one left-to-right pass. Unchanged bytes are copied lazily into an output, and
 * redactedMarker is spliced in for each span taken as a secret. run tries a match only at a word
 * start. There, tryAt checks "sk-" keys first, then a Bearer token, then a key/value pair whose
 * key looks like a secret. replace only accepts spans after the part already copied, so spans
 * never overlap. When nothing matched, a plain copy of the input is returned. Text already holding
 * the marker in those places is left as it is, so a second pass changes nothing.
 */
#include "VigilKit/SecretRedaction.h"

#include <array>
#include <cstddef>
#include <optional>

namespace zephra {

namespace {

// The byte classes are ASCII only: any byte of 0x80 or above ends a key name, a key or a token.
bool isWordByte(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; }
bool isKeyNameByte(unsigned char c) { return isWordByte(c) || c == '-' || c == '.'; }
bool isKeyByte(unsigned char c) { return isWordByte(c) || c == '-'; }
// RFC 6750's b64token, plus what tokens in the wild carry.
bool isTokenByte(unsigned char c) { return isKeyByte(c) || c == '.' || c == '~' || c == '+' || c == '/' || c == '='; }
bool isSpace(unsigned char c) { return c == ' ' || c == '\t'; }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The prefix must already be lower case, since only the text side is folded. Callers keep at ≤
// text.size(), or the subtraction would wrap.
bool startsWithIgnoringCase(std::string_view text, std::size_t at, std::string_view prefix)
{
    if (text.size() - at < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (lower(text[at + i]) != prefix[i])
            return false;
    }
    return true;
}

bool containsIgnoringCase(std::string_view text, std::string_view needle)
{
    if (text.size() < needle.size())
        return false;
    for (std::size_t at = 0; at + needle.size() <= text.size(); ++at) {
        if (startsWithIgnoringCase(text, at, needle))
            return true;
    }
    return false;
}

// Matches by substring, ignoring case, so "X-Api-Key" hits "api-key" and "db_password" hits
// "password". "access_tokens" is not a secret, because it contains "tokens".
bool isSecretKeyName(std::string_view name)
{
    static constexpr std::array<std::string_view, 11> words { "password", "passwd", "secret", "apikey", "api_key",
        "api-key", "authorization", "cookie", "credential", "private_key", "privatekey" };
    for (auto word : words) {
        if (containsIgnoringCase(name, word))
            return true;
    }
    // "token", "access_token", "refresh-token"; not counts such as "input_tokens".
    return containsIgnoringCase(name, "token") && !containsIgnoringCase(name, "tokens");
}

// One replacement: bytes [begin, end) become the marker.
struct Span {
    std::size_t begin;
    std::size_t end;
};

class Redactor {
public:
    explicit Redactor(std::string_view text)
        : m_text(text)
    {
    }

    std::string run()
    {
        std::size_t i = 0;
        while (i < m_text.size()) {
            // A match may only begin at the start of the text or after a byte that cannot be in a
            // key name, so "xbearer" or "mysk-…" inside a longer word is never tried.
            bool wordStart = i == 0 || !isKeyNameByte(static_cast<unsigned char>(m_text[i - 1]));
            std::size_t next = wordStart ? tryAt(i) : i;
            // tryAt returns where scanning resumes; when it reports no progress, the scan moves on
            // by one byte so the loop always ends.
            i = next > i ? next : i + 1;
        }
        if (!m_changed)
            return std::string(m_text);
        m_out.append(m_text.substr(m_copied));
        return std::move(m_out);
    }

private:
    void replace(Span span)
    {
        // Empty spans, and spans that begin inside text already copied, are ignored. This is what
        // keeps the output in order.
        if (span.end <= span.begin || span.begin < m_copied)
            return;
        m_out.append(m_text.substr(m_copied, span.begin - m_copied));
        m_out.append(redactedMarker);
        m_copied = span.end;
        m_changed = true;
    }

    std::size_t runOf(std::size_t from, bool (*accept)(unsigned char)) const
    {
        std::size_t end = from;
        while (end < m_text.size() && accept(static_cast<unsigned char>(m_text[end])))
            ++end;
        return end;
    }

    std::size_t skipSpaces(std::size_t from) const { return runOf(from, isSpace); }

    // Returns where scanning goes on (at least `at + 1` when something matched).
    std::size_t tryAt(std::size_t at)
    {
        if (m_text.compare(at, 3, "sk-") == 0) {
            std::size_t end = runOf(at + 3, isKeyByte);
            // Needs at least 16 key bytes after a case-sensitive "sk-". "sk-" followed by 20 such
            // bytes becomes the marker, 23 bytes in all. With 15 bytes it falls through to the
            // other checks.
            if (end - at - 3 >= 16) {
                replace({ at, end });
                return end;
            }
        }
        if (startsWithIgnoringCase(m_text, at, "bearer") && at + 6 < m_text.size() && isSpace(static_cast<unsigned char>(m_text[at + 6]))) {
            std::size_t begin = skipSpaces(at + 6);
            // A token that is already the marker is stepped over, so redacting twice gives the
            // same text.
            if (m_text.compare(begin, redactedMarker.size(), redactedMarker) == 0)
                return begin + redactedMarker.size();
            std::size_t end = runOf(begin, isTokenByte);
            if (end > begin) {
                replace({ begin, end });
                return end;
            }
        }
        return tryKeyValue(at);
    }

    std::size_t tryKeyValue(std::size_t at)
    {
        // Returning nameEnd when this is no pair moves the scan past the whole name. The next byte
        // follows a name byte, so it is no word start, and the name is never searched again from
        // the inside.
        std::size_t nameEnd = runOf(at, isKeyNameByte);
        if (nameEnd == at)
            return at;
        std::size_t pos = nameEnd;
        // One closing quote is allowed after the name, so the JSON form "key": also reaches the
        // separator.
        if (pos < m_text.size() && (m_text[pos] == '"' || m_text[pos] == '\''))
            ++pos;
        pos = skipSpaces(pos);
        // The separator first: it is cheaper than looking at the name.
        if (pos >= m_text.size() || (m_text[pos] != ':' && m_text[pos] != '='))
            return nameEnd;
        std::string_view name = m_text.substr(at, nameEnd - at);
        if (!isSecretKeyName(name))
            return nameEnd;
        pos = skipSpaces(pos + 1);
        // A separator at the very end of the text leaves nothing to redact, and the scan ends
        // there.
        if (pos >= m_text.size())
            return pos;
        if (m_text.compare(pos, redactedMarker.size(), redactedMarker) == 0)
            return pos + redactedMarker.size();
        if (m_text[pos] == '"' || m_text[pos] == '\'')
            return redactQuoted(pos);
        // "Authorization: Basic abc" keeps the scheme word.
        std::size_t word = runOf(pos, isWordByte);
        // Only for keys containing "authorization", a leading word followed by a space is kept as
        // the scheme. "Authorization: Basic abc" becomes "Authorization: Basic [redacted]".
        if (word > pos && word < m_text.size() && isSpace(static_cast<unsigned char>(m_text[word]))
            && containsIgnoringCase(name, "authorization")) {
            pos = skipSpaces(word);
        }
        std::size_t end = pos;
        // An unquoted value runs until whitespace, a separator, a closing bracket or a quote.
        // "password=hunter2&x=1" becomes "password=[redacted]&x=1".
        while (end < m_text.size()) {
            char c = m_text[end];
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ',' || c == ';' || c == '&' || c == '}' || c == ']'
                || c == '"' || c == '\'')
                break;
            ++end;
        }
        if (end > pos)
            replace({ pos, end });
        // With an empty value, as in "password=,", nothing is replaced and the scan resumes one
        // byte on.
        return end > pos ? end : pos + 1;
    }

    // A backslash carries the next byte along, so an escaped quote stays inside the value:
    // "token": "a\"b" becomes "token": "[redacted]". An empty pair of quotes is left alone. The
    // scan resumes after the closing quote.
    std::size_t redactQuoted(std::size_t quote)
    {
        char mark = m_text[quote];
        std::size_t end = quote + 1;
        while (end < m_text.size() && m_text[end] != mark) {
            if (m_text[end] == '\\' && end + 1 < m_text.size())
                ++end;
            ++end;
        }
        // An unterminated value runs to the end of the text.
        if (end > quote + 1)
            replace({ quote + 1, end });
        return end < m_text.size() ? end + 1 : end;
    }

    std::string_view m_text;
    std::string m_out;
    // The position in m_text up to which m_out has been filled; replace moves it to each span's
    // end.
    std::size_t m_copied = 0;
    bool m_changed = false;
};

} // namespace

std::string redactSecrets(std::string_view text)
{
    return Redactor(text).run();
}

} // namespace zephra
