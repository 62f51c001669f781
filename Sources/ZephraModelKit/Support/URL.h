#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zephra {

// An absolute URL, parsed and rebuilt with libcurl's URL API so every host,
// port and path decision in the project uses one parser.
class URL {
public:
    // Absent unless the text is an absolute URL with a scheme.
    static std::optional<URL> parse(std::string_view text);

    const std::string& text() const { return m_text; }
    std::string scheme() const;
    // Lower-cased host as the parser normalises it; absent when there is none.
    std::optional<std::string> host() const;
    std::optional<int> port() const;
    std::string path() const; // "/" at least, percent-encoded as in the text
    std::optional<std::string> query() const;
    // https, or plain http to localhost, 127.0.0.1 or ::1: where a token or
    // secret may travel, because plain http there never leaves the machine.
    bool isSecureOrLoopback() const;
    // The query's name/value pairs in order, read as a form encodes them:
    // "+" is a space and %XX is decoded; a pair that does not decode is left
    // out, a name without "=" has the empty value, and repeats are all kept.
    std::vector<std::pair<std::string, std::string>> queryItems() const;

    // The reference (absolute, or relative such as "/next" or "page?x=1")
    // resolved against this URL, as a browser follows a Location header.
    std::optional<URL> resolving(std::string_view reference) const;

    // Appends one path component with a single "/" between, as file-system
    // style URLs do: "https://h/v1" + "messages" → "https://h/v1/messages".
    URL appendingPathComponent(std::string_view component) const;
    // Replaces the query with the given name/value pairs, percent-encoded.
    URL withQueryItems(const std::vector<std::pair<std::string, std::string>>& items) const;

    bool operator==(const URL& other) const { return m_text == other.m_text; }

private:
    explicit URL(std::string text)
        : m_text(std::move(text))
    {
    }
    std::string m_text;
};

// RFC 3986 percent-encoding of everything outside the unreserved set.
std::string percentEncode(std::string_view text);
// Decodes %XX sequences; absent when a sequence is malformed.
std::optional<std::string> percentDecode(std::string_view text);

} // namespace zephra
