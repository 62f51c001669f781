/*
 * Wraps libcurl's URL handle API around a URL value that stores only its text. Each accessor
 * parses that text afresh into a handle, reads one part and frees the handle, so no parsed state
 * is kept between calls. The builders parse the text, swap in a new path or query, and hand the
 * parts to assemble, which rebuilds the text by hand and parses it again. When the rebuilt text
 * does not parse, they return no URL or the unchanged one. Percent-encoding and decoding are done
 * here byte by byte with the hex helpers.
 */
#include "ZephraModelKit/Support/URL.h"

#include "ZephraModelKit/Support/Hex.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>

namespace zephra {

namespace {

// Lets a unique_ptr release a curl URL handle through curl_url_cleanup.
struct URLHandleDeleter {
    void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};
using URLHandle = std::unique_ptr<CURLU, URLHandleDeleter>;

// Dot segments are kept as written, and schemes curl cannot fetch (custom
// callback schemes, for instance) are still parsed.
constexpr unsigned parseFlags = CURLU_NON_SUPPORT_SCHEME | CURLU_PATH_AS_IS;

URLHandle parseHandle(std::string_view text)
{
    // curl_url can fail to allocate; a null handle is reported as no URL.
    URLHandle handle(curl_url());
    if (!handle)
        return nullptr;
    std::string copy(text); // the API wants a terminated string
    // An embedded NUL would end the C string early, so curl would see only the text before it;
    // such text is refused instead.
    if (copy.find('\0') != std::string::npos)
        return nullptr;
    if (curl_url_set(handle.get(), CURLUPART_URL, copy.c_str(), parseFlags) != CURLUE_OK)
        return nullptr;
    return handle;
}

// Absent when curl reports the part missing or fails; otherwise the curl-allocated string is
// copied, then released with curl_free.
std::optional<std::string> getPart(CURLU* handle, CURLUPart part)
{
    char* value = nullptr;
    if (curl_url_get(handle, part, &value, 0) != CURLUE_OK || !value)
        return std::nullopt;
    std::string result(value);
    curl_free(value);
    return result;
}

// The RFC 3986 unreserved set: the only bytes percentEncode leaves as they are.
bool isUnreserved(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.'
        || c == '_' || c == '~';
}

// Characters a path segment may hold unencoded, plus "/" so a component
// such as "v1/messages" stays a path of several segments.
bool isPathCharacter(unsigned char c)
{
    constexpr std::string_view extra = "!$&'()*+,;=:@/";
    return isUnreserved(c) || extra.find(static_cast<char>(c)) != std::string_view::npos;
}

// Each byte that `keep` rejects becomes "%" and two upper-case hex digits, high nibble first: a
// space (0x20) becomes "%20".
template<typename Keep>
std::string encodeExcept(std::string_view text, Keep keep)
{
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        if (keep(c)) {
            out += ch;
        } else {
            out += '%';
            out += hex::digit(c >> 4, hex::LetterCase::upper);
            out += hex::digit(c, hex::LetterCase::upper);
        }
    }
    return out;
}

// The host as URL text: the parser hands it back decoded ("a%2541" becomes
// "a%41"), and glued back as it is it would name another host ("aA") or one
// the parser refuses. Bytes outside ASCII stay as they are (international
// names); an IPv6 literal is checked by the parser and kept.
std::string encodedHost(const std::string& host)
{
    // A bracketed host is an IPv6 literal, returned untouched so its colons are not escaped.
    if (host.starts_with('['))
        return host;
    return encodeExcept(host, [](unsigned char c) { return isUnreserved(c) || c >= 0x80; });
}

// Rebuilds the URL text around a new path and query. Setting those parts
// through curl would rewrite every escape in them to lower case.
std::optional<std::string> assemble(CURLU* handle, std::string_view path, const std::optional<std::string>& query)
{
    std::string text = getPart(handle, CURLUPART_SCHEME).value_or("") + "://";
    if (auto user = getPart(handle, CURLUPART_USER)) {
        text += *user;
        if (auto password = getPart(handle, CURLUPART_PASSWORD))
            text += ":" + *password;
        text += '@';
    }
    std::string host = encodedHost(getPart(handle, CURLUPART_HOST).value_or(""));
    // curl returns an IPv6 zone id apart from the host; it goes back inside the brackets after
    // "%25", so "[fe80::1%25eth0]" comes out as written.
    if (auto zone = getPart(handle, CURLUPART_ZONEID); zone && host.ends_with(']'))
        host.insert(host.size() - 1, "%25" + *zone);
    text += host;
    if (auto port = getPart(handle, CURLUPART_PORT))
        text += ":" + *port;
    text += path;
    if (query)
        text += "?" + *query;
    if (auto fragment = getPart(handle, CURLUPART_FRAGMENT))
        text += "#" + *fragment;
    // Parsing the rebuilt text once more means no URL is ever made from text curl would refuse.
    if (!parseHandle(text))
        return std::nullopt;
    return text;
}

// Only A to Z change; other bytes, including non-ASCII host bytes, stay as they are.
std::string lowercasedASCII(std::string text)
{
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

} // namespace

std::optional<URL> URL::parse(std::string_view text)
{
    // The handle serves only as a check: the URL keeps the text exactly as given, not curl's
    // normalised form.
    if (!parseHandle(text))
        return std::nullopt;
    return URL(std::string(text));
}

std::optional<URL> URL::resolving(std::string_view reference) const
{
    auto handle = parseHandle(m_text);
    std::string copy(reference);
    if (!handle || copy.find('\0') != std::string::npos)
        return std::nullopt;
    // Setting a URL on a handle that already holds one makes curl resolve it against the held URL.
    // These flags leave out CURLU_PATH_AS_IS, so dot segments in the result are removed.
    if (curl_url_set(handle.get(), CURLUPART_URL, copy.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return std::nullopt;
    // Rebuilt from the parts, not taken from curl's whole text, which glues the
    // decoded host back in: the result always parses, naming the same host.
    auto path = getPart(handle.get(), CURLUPART_PATH).value_or("/");
    auto text = assemble(handle.get(), path.empty() ? "/" : path, getPart(handle.get(), CURLUPART_QUERY));
    if (!text)
        return std::nullopt;
    return URL(std::move(*text));
}

std::string URL::scheme() const
{
    auto handle = parseHandle(m_text);
    return handle ? lowercasedASCII(getPart(handle.get(), CURLUPART_SCHEME).value_or("")) : std::string();
}

std::optional<std::string> URL::host() const
{
    auto handle = parseHandle(m_text);
    if (!handle)
        return std::nullopt;
    auto host = getPart(handle.get(), CURLUPART_HOST);
    // An empty host counts as no host.
    if (!host || host->empty())
        return std::nullopt;
    return lowercasedASCII(std::move(*host));
}

bool URL::isSecureOrLoopback() const
{
    std::string protocol = scheme();
    if (protocol == "https")
        return true;
    if (protocol != "http")
        return false;
    auto name = host();
    return name && (*name == "localhost" || *name == "127.0.0.1" || *name == "[::1]" || *name == "::1");
}

std::optional<int> URL::port() const
{
    auto handle = parseHandle(m_text);
    if (!handle)
        return std::nullopt;
    auto port = getPart(handle.get(), CURLUPART_PORT);
    if (!port)
        return std::nullopt;
    return std::stoi(*port); // the parser only accepts digits in range
}

std::string URL::path() const
{
    auto handle = parseHandle(m_text);
    auto path = handle ? getPart(handle.get(), CURLUPART_PATH) : std::nullopt;
    // A missing or empty path reads as "/".
    return path && !path->empty() ? *path : "/";
}

std::optional<std::string> URL::query() const
{
    auto handle = parseHandle(m_text);
    return handle ? getPart(handle.get(), CURLUPART_QUERY) : std::nullopt;
}

std::vector<std::pair<std::string, std::string>> URL::queryItems() const
{
    std::vector<std::pair<std::string, std::string>> items;
    auto text = query();
    if (!text)
        return items;
    // "+" becomes a space before %XX decoding, so "a+b%2B" gives "a b+"; a literal plus must
    // arrive as %2B.
    auto decoded = [](std::string_view part) {
        std::string spaced(part);
        std::replace(spaced.begin(), spaced.end(), '+', ' ');
        return percentDecode(spaced);
    };
    // Items are split at every "&", and empty ones (from "&&" or a trailing "&") are skipped. Only
    // the first "=" separates, so "k=a=b" gives name "k" and value "a=b".
    std::string_view rest = *text;
    while (!rest.empty()) {
        std::size_t end = rest.find('&');
        std::string_view item = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (item.empty())
            continue;
        std::size_t equals = item.find('=');
        auto name = decoded(item.substr(0, equals));
        auto value = equals == std::string_view::npos ? std::optional<std::string>("") : decoded(item.substr(equals + 1));
        // A malformed escape in either the name or the value drops the whole pair.
        if (name && value)
            items.emplace_back(std::move(*name), std::move(*value));
    }
    return items;
}

URL URL::appendingPathComponent(std::string_view component) const
{
    auto handle = parseHandle(m_text);
    if (!handle)
        return *this;
    std::string path = getPart(handle.get(), CURLUPART_PATH).value_or("/");
    // Slashes are stripped from both sides so that exactly one "/" joins them: path "/v1/" and
    // component "/messages" give "/v1/messages".
    while (!path.empty() && path.back() == '/')
        path.pop_back();
    while (!component.empty() && component.front() == '/')
        component.remove_prefix(1);
    path += '/';
    // A "/" inside the component is kept, while other bytes are escaped as needed, so "a b"
    // becomes "a%20b".
    path += encodeExcept(component, isPathCharacter);
    // Query and fragment carry over. If the rebuilt text does not parse, the URL comes back
    // unchanged.
    auto text = assemble(handle.get(), path, getPart(handle.get(), CURLUPART_QUERY));
    return text ? URL(std::move(*text)) : *this;
}

URL URL::withQueryItems(const std::vector<std::pair<std::string, std::string>>& items) const
{
    auto handle = parseHandle(m_text);
    if (!handle)
        return *this;
    std::string query;
    // Names and values are percent-encoded, so a space becomes "%20", not "+". An empty list
    // writes no "?" at all.
    for (auto& [name, value] : items) {
        if (!query.empty())
            query += '&';
        query += percentEncode(name);
        query += '=';
        query += percentEncode(value);
    }
    std::string path = getPart(handle.get(), CURLUPART_PATH).value_or("/");
    auto text = assemble(handle.get(), path, query.empty() ? std::nullopt : std::optional(query));
    return text ? URL(std::move(*text)) : *this;
}

std::string percentEncode(std::string_view text)
{
    return encodeExcept(text, isUnreserved);
}

std::optional<std::string> percentDecode(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // A "%" needs two more bytes after it, so both a trailing "%" and "ab%4" fail.
        if (i + 2 >= text.size())
            return std::nullopt;
        int high = hex::digitValue(text[i + 1]);
        int low = hex::digitValue(text[i + 2]);
        if (high < 0 || low < 0)
            return std::nullopt;
        // "%41" gives 4 * 16 + 1 = 65, the byte 'A'. Decoded bytes are not checked as UTF-8, so
        // "%FF" yields a lone 0xFF byte.
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return out;
}

} // namespace zephra
