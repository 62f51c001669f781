/*
 * Checks URL parsing, the component accessors, the loopback rule, path appending, reference
 * resolution, writing and reading queries, and the percentEncode and percentDecode helpers, each
 * through a table of inputs and expected outputs. Every failure message carries the row's input so
 * the failing row can be found. The url helper parses text a test expects to be valid, records a
 * failure if it is not, and still returns a usable URL so the later checks run.
 */
#include "ZephraModelKit/Support/URL.h"

#include <gtest/gtest.h>

namespace zephra {
namespace {

// When parsing fails this marks the test failed and returns a fixed http URL, so callers never
// dereference an empty optional.
URL url(std::string_view text)
{
    auto parsed = URL::parse(text);
    EXPECT_TRUE(parsed.has_value()) << text;
    return parsed.value_or(*URL::parse("http://invalid/"));
}

TEST(URLTests, ParseTakesOnlyAbsoluteURLs)
{
    // Each rejected text lacks a scheme, has an empty scheme name, has no host after the slashes,
    // or has a space inside the host.
    for (std::string_view text : { "", "relative/path", "/absolute/path", "example.com", "://example.com",
             "http://", "http://exa mple.com/" })
        EXPECT_FALSE(URL::parse(text).has_value()) << text;
    for (std::string_view text : { "http://127.0.0.1:8080/v1", "https://api.example.com", "zephra://callback?code=1" })
        EXPECT_TRUE(URL::parse(text).has_value()) << text;
}

TEST(URLTests, ParsedTextIsKeptAsWritten)
{
    // text() is exactly the input, so a missing path is not filled in here even though path()
    // reports a slash for it.
    EXPECT_EQ(url("https://api.example.com").text(), "https://api.example.com");
}

TEST(URLTests, Components)
{
    struct Case {
        std::string_view text;
        std::string scheme;
        std::optional<std::string> host;
        std::optional<int> port;
        std::string path;
        std::optional<std::string> query;
    };
    // Scheme and host come back lower-cased, an empty path reads as a slash, escapes and dot
    // segments in the path stay as written, IPv6 hosts keep their brackets, and user info and
    // fragment are kept out of host and query.
    Case cases[] = {
        { "http://127.0.0.1:8080/v1/messages?beta=true", "http", "127.0.0.1", 8080, "/v1/messages", "beta=true" },
        { "HTTPS://API.Example.COM", "https", "api.example.com", std::nullopt, "/", std::nullopt },
        { "https://h/a%20b/../c", "https", "h", std::nullopt, "/a%20b/../c", std::nullopt },
        { "http://[::1]:9/x", "http", "[::1]", 9, "/x", std::nullopt },
        { "http://user:pw@h:443/p?q=1#frag", "http", "h", 443, "/p", "q=1" },
    };
    for (auto& c : cases) {
        URL parsed = url(c.text);
        EXPECT_EQ(parsed.scheme(), c.scheme) << c.text;
        EXPECT_EQ(parsed.host(), c.host) << c.text;
        EXPECT_EQ(parsed.port(), c.port) << c.text;
        EXPECT_EQ(parsed.path(), c.path) << c.text;
        EXPECT_EQ(parsed.query(), c.query) << c.text;
    }
}

// The one rule for where a token may go in plain http: only to this machine.
TEST(URLTests, SecureOrLoopback)
{
    const std::pair<const char*, bool> cases[] = {
        { "https://example.com/", true },
        { "HTTPS://example.com/", true },
        { "http://localhost:8080/", true },
        { "http://LOCALHOST/", true },
        { "http://127.0.0.1:9/", true },
        { "http://[::1]:80/", true },
        { "http://127.0.0.2/", false },
        { "http://127.0.0.1.example.com/", false },
        { "http://localhost.example.com/", false },
        { "http://example.com/", false },
        { "ftp://localhost/", false },
        { "file:///etc/passwd", false },
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(URL::parse(text)->isSecureOrLoopback(), expected) << text;
}

TEST(URLTests, AppendingPathComponentPutsExactlyOneSlashBetween)
{
    struct Case {
        std::string_view base;
        std::string_view component;
        std::string_view expected;
    };
    // Slashes at the joint merge to one, the base's query and fragment move after the new path,
    // the component is percent-encoded, and existing escapes in the base, even inside a bracketed
    // IPv6 zone, are kept byte for byte.
    Case cases[] = {
        { "http://h:1/", "v1/messages", "http://h:1/v1/messages" },
        { "https://h/api/v1", "chat/completions", "https://h/api/v1/chat/completions" },
        { "https://h", "v1", "https://h/v1" },
        { "https://h/api/", "/v1", "https://h/api/v1" },
        { "https://h/a?x=1", "b", "https://h/a/b?x=1" },
        { "https://h/a", "with space%", "https://h/a/with%20space%25" },
        { "https://h/a", "", "https://h/a/" },
        { "http://u:p@h:8/%7Ea?q=%3D#f", "b", "http://u:p@h:8/%7Ea/b?q=%3D#f" },
        { "http://[::1]:9/x", "y", "http://[::1]:9/x/y" },
        { "http://[fe80::1%25eth0]/x", "y", "http://[fe80::1%25eth0]/x/y" },
    };
    for (auto& c : cases)
        EXPECT_EQ(url(c.base).appendingPathComponent(c.component).text(), c.expected) << c.base << " + " << c.component;
}

TEST(URLTests, ResolvingFollowsReferencesAsABrowserDoes)
{
    struct Case {
        std::string_view base;
        std::string_view reference;
        std::string_view expected;
    };
    // Escapes in a host come out with upper-case hex, so %7f becomes %7F, while an escaped percent
    // such as %2541 is kept rather than decoded.
    Case cases[] = {
        { "https://h/a/b?q#f", "/next", "https://h/next" },
        { "https://h/a/b", "c?x=1", "https://h/a/c?x=1" },
        { "https://h:8/a/b", "../c", "https://h:8/c" },
        { "https://h/a", "http://other:9/z", "http://other:9/z" },
        { "https://h/a", "//b%7f/", "https://b%7F/" },
        { "https://a%2541/x", "y", "https://a%2541/y" },
    };
    for (auto& c : cases) {
        auto resolved = url(c.base).resolving(c.reference);
        ASSERT_TRUE(resolved.has_value()) << c.base << " + " << c.reference;
        EXPECT_EQ(resolved->text(), c.expected) << c.base << " + " << c.reference;
        // Whatever resolving gives parses again, naming the same host.
        auto again = URL::parse(resolved->text());
        ASSERT_TRUE(again.has_value()) << resolved->text();
        EXPECT_EQ(again->host(), resolved->host());
    }
}

TEST(URLTests, WithQueryItemsReplacesTheQuery)
{
    URL base = url("https://h/p?old=1");
    // The old query is dropped, not merged, and each key and value is encoded, so the ampersand
    // and equals sign in the second value cannot split the pair.
    EXPECT_EQ(base.withQueryItems({ { "a", "1" }, { "b", "x y&z=/" } }).text(), "https://h/p?a=1&b=x%20y%26z%3D%2F");
    EXPECT_EQ(base.withQueryItems({ { "empty", "" } }).text(), "https://h/p?empty=");
    EXPECT_EQ(base.withQueryItems({}).query(), std::nullopt);
}

TEST(URLTests, QueryItemsReadAsAFormWritesThem)
{
    using Items = std::vector<std::pair<std::string, std::string>>;
    struct Case {
        const char* url;
        Items expected;
    };
    // Reading is form style: pairs split on &, the first = splits key from value, + is a space, a
    // key without = gets an empty value, empty pairs are skipped, and the fragment is not read.
    const Case cases[] = {
        { "https://h/p", {} },
        { "https://h/p?", {} },
        { "https://h/p?a=1&b=two", { { "a", "1" }, { "b", "two" } } },
        { "https://h/p?a+b=c+d%2B%20e", { { "a b", "c d+ e" } } }, // "+" is a space, "%2B" a plus
        { "https://h/p?caf%C3%A9=%c3%a9", { { "caf\xC3\xA9", "\xC3\xA9" } } },
        { "https://h/p?flag&=v&x=", { { "flag", "" }, { "", "v" }, { "x", "" } } },
        { "https://h/p?a=1&&a=2&", { { "a", "1" }, { "a", "2" } } }, // repeats kept, in order
        { "https://h/p?a=b=c", { { "a", "b=c" } } },
        { "https://h/p?bad=%zz&ok=1&%4=x&also=%", { { "ok", "1" } } }, // undecodable pairs are left out
        { "https://h/p?a=1#b=2", { { "a", "1" } } },
    };
    for (const auto& c : cases)
        EXPECT_EQ(url(c.url).queryItems(), c.expected) << c.url;

    // Writing then reading returns the same list, with the empty pair, repeated keys and order
    // intact, and the + survives because it is not written bare.
    Items written { { "name", "x y+z&=/%" }, { "", "" }, { "a", "1" }, { "a", "2" } };
    EXPECT_EQ(url("https://h/p?old=1").withQueryItems(written).queryItems(), written);
}

TEST(URLTests, PercentEncodingRoundTrips)
{
    struct Case {
        std::string_view plain;
        std::string_view encoded;
    };
    // Only letters, digits and - . _ ~ pass through; every other byte, NUL and 0xFF included,
    // becomes % and two upper-case hex digits.
    Case cases[] = {
        { "AZaz09-._~", "AZaz09-._~" },
        { "a b/c?d&e=f+g%", "a%20b%2Fc%3Fd%26e%3Df%2Bg%25" },
        { "caf\xC3\xA9", "caf%C3%A9" },
        { std::string_view("\0\xFF", 2), "%00%FF" },
        { "", "" },
    };
    for (auto& c : cases) {
        EXPECT_EQ(percentEncode(c.plain), c.encoded);
        EXPECT_EQ(percentDecode(c.encoded), std::string(c.plain));
    }
    // Plain decoding accepts lower-case hex and, unlike queryItems, keeps + as a plus sign.
    EXPECT_EQ(percentDecode("%c3%a9+"), "\xC3\xA9+");
}

TEST(URLTests, PercentDecodeRejectsMalformedSequences)
{
    // A % not followed by two hex digits makes the whole decode fail instead of passing bytes
    // through.
    for (std::string_view text : { "%", "abc%", "%4", "%G0", "%0g", "a%%20" })
        EXPECT_EQ(percentDecode(text), std::nullopt) << text;
}

} // namespace
} // namespace zephra
