// The request that ends a signed-in site view's web session.

#include "ZephraAppKit/App/SiteSessionEnd.h"

#include "Peers/StandInServer.h"

#include <gtest/gtest.h>

using namespace zephra;
using namespace zephra::testing;
using Cookie = SiteSessionEnd::Cookie;

// A leading dot on the cookie domain is ignored. The host must equal the domain or end with a dot
// followed by it, so "eviltessaly.example" fails. A parent host does not match a subdomain's
// cookie, and an empty or dot-only domain or an empty host never matches.
TEST(SiteSessionEnd, CookieDomainsMatchByRFC6265)
{
    struct Case {
        const char* domain;
        const char* host;
        bool matches;
    };
    const Case cases[] = {
        { "tessaly.example", "tessaly.example", true },
        { ".tessaly.example", "tessaly.example", true },
        { "tessaly.example", "app.tessaly.example", true },
        { ".tessaly.example", "app.tessaly.example", true },
        { "tessaly.example", "eviltessaly.example", false },
        { "app.tessaly.example", "tessaly.example", false },
        { "other.example", "tessaly.example", false },
        { "", "tessaly.example", false },
        { ".", "tessaly.example", false },
        { "tessaly.example", "", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(SiteSessionEnd::domainMatches(c.domain, c.host), c.matches) << c.domain << " / " << c.host;
}

TEST(SiteSessionEnd, NothingIsSentWithoutASignInCookie)
{
    // Neither "session" nor "xsb-a" counts as a sign-in cookie, so no request is built. In these
    // tests the cookies that do count are named "sb-access" and "sb-refresh".
    auto home = URL::parse("https://tessaly.example/conta").value();
    EXPECT_FALSE(SiteSessionEnd::request(home, {}));
    EXPECT_FALSE(SiteSessionEnd::request(home, { { "session", "1", "tessaly.example" }, { "xsb-a", "2", "tessaly.example" } }));
}

TEST(SiteSessionEnd, OneGETAtTheSiteRootWithThatHostsCookiesOnly)
{
    // The request keeps the scheme, host and port 8443 but replaces the path with /auth/app/end
    // and drops the query. Cookies for ".tessaly.example" and "app.tessaly.example" go in input
    // order, joined by "; ". "other.example" and "ptessaly.example" (no dot boundary) are left
    // out.
    auto home = URL::parse("https://app.tessaly.example:8443/conta/plano?x=1").value();
    auto request = SiteSessionEnd::request(home,
        { { "sb-access", "a1", ".tessaly.example" }, { "theme", "dark", "app.tessaly.example" },
            { "tracker", "t", "other.example" }, { "tail", "x", "ptessaly.example" } });
    ASSERT_TRUE(request);
    EXPECT_EQ(request->method, "GET");
    EXPECT_EQ(request->url.text(), "https://app.tessaly.example:8443/auth/app/end");
    // Redirects are not followed, and Cookie is the only header.
    EXPECT_FALSE(request->followRedirects);
    ASSERT_EQ(request->headers.size(), 1u);
    EXPECT_EQ(request->headers[0], (std::pair<std::string, std::string> { "Cookie", "sb-access=a1; theme=dark" }));
}

TEST(SiteSessionEnd, SendsExactlyOneRequestToTheSite)
{
    StandInServer server;
    server.enqueue("/auth/app/end", ScriptedReply { .status = 204, .contentType = "text/plain" });
    auto home = URL::parse(server.baseURL() + "conta").value();
    auto request = SiteSessionEnd::request(home, { { "sb-refresh", "r1", "127.0.0.1" }, { "other", "o", "example.com" } });
    ASSERT_TRUE(request);
    auto client = std::make_shared<HTTPClient>();
    // send goes through the given client; the server must then see exactly one request.
    SiteSessionEnd::send(*request, client);
    ASSERT_TRUE(server.waitForRequests(1, 60));
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].path, "/auth/app/end");
    EXPECT_EQ(requests[0].header("Cookie"), "sb-refresh=r1");
}
