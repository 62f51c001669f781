/*
 * Checks the auth client's text helpers: address trimming and checking, reading digits from typed
 * codes, and reading error bodies. It then drives the client's requests against a scripted account
 * site. The fixture builds the site, one shared HTTP client and a manual clock, then gives the
 * site's config, the HTTP client and the clock to the client, so session expiries are measured
 * against a clock the test controls. Request tests read back what the site recorded on each route.
 * Error tests queue a scripted reply on a route just before the call; after that the site gives
 * its own answer again.
 */
#include "AccountTestSupport.h"

#include "ZephraAppKit/Account/SupabaseAuthClient.h"
#include "ZephraModelKit/JSONValue.h"

namespace zephra {
namespace {

using testing::AccountSiteStandIn;
using testing::ScriptedReply;

// Builds a JSON reply with the given status. An empty body leaves the chunk list empty rather than
// holding one empty chunk, and the cases that pass "" expect the client to fall back to a message
// built from the status alone.
ScriptedReply reply(int status, std::string body)
{
    ScriptedReply scripted;
    scripted.status = status;
    scripted.contentType = "application/json";
    if (!body.empty())
        scripted.chunks = { std::move(body) };
    return scripted;
}

class SupabaseAuthClientTest : public ::testing::Test {
protected:
    // Members are built in declaration order and destroyed in reverse, so the client is made last
    // and goes first. It is made from the site's config, the shared HTTP client and the clock.
    std::unique_ptr<AccountSiteStandIn> site = testing::makeSite();
    // Ends before the site, so no kept-alive connection holds up its end.
    std::shared_ptr<HTTPClient> http = std::make_shared<HTTPClient>();
    testing::ManualClock clock;
    // Given the manual clock's source, the client stamps expiries in that clock's time, so tests
    // compare expiresAt with clock.now() rather than with the wall clock.
    SupabaseAuthClient client { testing::configOf(*site), http, clock.clock() };
};

TEST(SupabaseAuthClientText, EmailsAreTrimmedLowerCasedAndChecked)
{
    EXPECT_EQ(SupabaseAuthClient::normalizedEmail("  Ana@Example.COM\n"), "ana@example.com");
    struct Case {
        const char* email;
        bool valid;
    } cases[] = { { "ana@example.com", true }, { "a@b.c", true }, { "ana@example", false }, { "an a@example.com", false },
        { "ana@@example.com", false }, { "a@b@c.com", false }, { "@example.com", false }, { "", false } };
    for (const auto& c : cases)
        EXPECT_EQ(SupabaseAuthClient::isValidEmail(c.email), c.valid) << c.email;
}

// codeDigits turns decimal digits from any script into ASCII and drops blanks and hyphens between
// them. The result must be exactly six digits, so five, seven or none give nullopt. The Devanagari
// case shows a hyphen is dropped even between non-ASCII digits.
TEST(SupabaseAuthClientText, CodesKeepTheirDigitsOfAnyScriptAsASCII)
{
    struct Case {
        const char* typed;
        std::optional<std::string> sent;
    } cases[] = {
        { "123456", "123456" },
        { "123 456", "123456" },
        { "123-456", "123456" },
        { "\u0661\u0662\u0663\u0664\u0665\u0666", "123456" }, // Arabic-Indic
        { "\uFF11\uFF12\uFF13\uFF14\uFF15\uFF16", "123456" }, // full-width
        { "\u0967\u0968\u0969-\u096A\u096B\u096C", "123456" }, // Devanagari
        { "12345", std::nullopt },
        { "1234567", std::nullopt },
        { "12345\u00BD", std::nullopt }, // a half is a number but no digit
        { "", std::nullopt },
    };
    for (const auto& c : cases)
        EXPECT_EQ(SupabaseAuthClient::codeDigits(c.typed), c.sent) << c.typed;
}

// errorCode reads error_code, otherwise a string code. In the first case the numeric code beside
// error_code is not used, and a body that is not an object gives an empty string. message takes
// msg over message and error_description over error, and text that is not JSON gives nullopt.
TEST(SupabaseAuthClientText, ErrorBodies)
{
    EXPECT_EQ(SupabaseAuthClient::errorCode(R"({"error_code":"otp_disabled","code":400})"), "otp_disabled");
    EXPECT_EQ(SupabaseAuthClient::errorCode(R"({"code":"user_not_found"})"), "user_not_found");
    EXPECT_EQ(SupabaseAuthClient::errorCode("[]"), "");
    EXPECT_EQ(SupabaseAuthClient::message(R"({"message":"m","msg":"first"})"), "first");
    EXPECT_EQ(SupabaseAuthClient::message(R"({"error":"e","error_description":"d"})"), "d");
    EXPECT_EQ(SupabaseAuthClient::message("oops"), std::nullopt);
}

// requestCode sends the trimmed, lower-cased address with create_user false, so asking for a code
// never creates an account. It carries the site's publishable key in the apikey header.
TEST_F(SupabaseAuthClientTest, CodeSignInSendsTheNormalisedAddressAndASCIIDigits)
{
    client.requestCode("  ANA@example.com \n");
    auto otp = site->requests("/auth/v1/otp");
    ASSERT_EQ(otp.size(), 1u);
    EXPECT_EQ(otp[0].json(), JSONValue::parse(R"({"email":"ana@example.com","create_user":false})"));
    EXPECT_EQ(otp[0].header("apikey"), std::string(AccountSiteStandIn::publishableKey));

    // The code typed in Arabic-Indic digits with a blank between its halves.
    std::string code = site->lastCode();
    // Each ASCII digit d becomes the two bytes 0xD9 and 0xA0 + d; for a code digit of 7 that is
    // 0xD9 0xA7. A blank goes in before the fourth digit.
    std::string typed;
    for (std::size_t i = 0; i < code.size(); ++i) {
        if (i == 3)
            typed += " ";
        typed += std::string("\xD9") + static_cast<char>(0xA0 + (code[i] - '0'));
    }
    // The address is given in mixed case here; verify normalises it again, so the session's email
    // comes back lower-cased.
    AuthSession session = client.verify("Ana@Example.com", typed);
    EXPECT_EQ(session.email, "ana@example.com");
    EXPECT_EQ(session.userID, "user-ana");
    EXPECT_EQ(session.accessToken, site->lastAccessToken());
    // The manual clock has not moved since the sign-in, so the expiry sits 3600 seconds ahead of
    // it, with one second of tolerance.
    EXPECT_NEAR(session.expiresAt.secondsSince(clock.now()), 3600, 1);
    // The token field of the last verify request must equal the issued code, so the Arabic-Indic
    // input went out as plain ASCII with the blank removed.
    EXPECT_EQ(site->requests("/auth/v1/verify").back().json()["token"]->stringValue(), code);
}

// Both inputs fail the client's own checks, so the error is raised before any HTTP call and the
// site's request log stays empty.
TEST_F(SupabaseAuthClientTest, ChecksBeforeAnyRequest)
{
    EXPECT_EQ(testing::accountErrorOf([&] { client.requestCode("ana@example"); }), AccountError::invalidEmail());
    EXPECT_EQ(testing::accountErrorOf([&] { client.verify("ana@example.com", "12345"); }), AccountError::invalidCode());
    EXPECT_TRUE(site->server().requests().empty());
}

// Replies that would tell whether an address has an account all count as success, so the caller
// cannot learn it: otp_disabled, signup_disabled, user_not_found and email_not_found. Other
// refusals surface the body's msg, an empty body falls back to HTTP and the status, and 429
// becomes rateLimited.
TEST_F(SupabaseAuthClientTest, RequestCodeHidesWhetherAnAccountExists)
{
    struct Case {
        ScriptedReply answer;
        std::optional<AccountError> error;
    } cases[] = {
        { reply(400, R"({"error_code":"otp_disabled"})"), std::nullopt },
        { reply(422, R"({"error_code":"signup_disabled"})"), std::nullopt },
        { reply(400, R"({"code":"user_not_found"})"), std::nullopt },
        { reply(404, R"({"code":"email_not_found"})"), std::nullopt },
        { reply(400, R"({"msg":"Something else"})"), AccountError::server("Something else") },
        { reply(400, ""), AccountError::server("HTTP 400") },
        { reply(429, R"({"error_code":"over_email_send_rate_limit"})"), AccountError::rateLimited() },
    };
    for (auto& c : cases) {
        // Each case queues one reply on the OTP route, and the call right after takes it, so the
        // next case starts from an empty queue.
        site->server().enqueue("/auth/v1/otp", c.answer);
        EXPECT_EQ(testing::accountErrorOf([&] { client.requestCode("ana@example.com"); }), c.error)
            << c.answer.status << " " << (c.answer.chunks.empty() ? "" : c.answer.chunks[0]);
    }
    // The stand-in's own answer for an unknown address.
    EXPECT_FALSE(testing::accountErrorOf([&] { client.requestCode("nobody@example.com"); }));
}

// verify reads 422 and 403 as a wrong code, and token refresh reads 401 and 400 as an expired
// session. Any other status becomes a server error carrying HTTP and the status, including 422 on
// the token route.
TEST_F(SupabaseAuthClientTest, ReplyStatusesMapToTheirErrors)
{
    struct Case {
        const char* route;
        int status;
        AccountError error;
    } cases[] = {
        { "/auth/v1/verify", 422, AccountError::invalidCode() },
        { "/auth/v1/verify", 403, AccountError::invalidCode() },
        { "/auth/v1/verify", 429, AccountError::rateLimited() },
        { "/auth/v1/verify", 500, AccountError::server("HTTP 500") },
        { "/auth/v1/token", 401, AccountError::sessionExpired() },
        { "/auth/v1/token", 400, AccountError::sessionExpired() },
        { "/auth/v1/token", 422, AccountError::server("HTTP 422") },
        { "/auth/v1/token", 503, AccountError::server("HTTP 503") },
    };
    for (const auto& c : cases) {
        site->server().enqueue(c.route, reply(c.status, ""));
        auto error = testing::accountErrorOf([&] {
            // The route decides which call takes the queued reply, so each case reaches the method
            // it is about.
            if (std::string_view(c.route) == "/auth/v1/token")
                client.refresh("refresh-x");
            else
                client.verify("ana@example.com", "123456");
        });
        EXPECT_EQ(error, c.error) << c.route << " " << c.status;
    }
    // verifyTokenHash turns a 400 into browserSignInFailed with a fixed user-facing message rather
    // than a bare status error.
    site->server().enqueue("/auth/v1/verify", reply(400, ""));
    EXPECT_EQ(testing::accountErrorOf([&] { client.verifyTokenHash("h", "magiclink"); }),
        AccountError::browserSignInFailed("O login venceu antes de terminar. Tente entrar de novo."));
}

// parseSession needs a refresh token and a user id; without either, or for text that is not JSON,
// it fails with the same server error. A usable expires_in or expires_at sets the expiry, and a
// body with neither gets one hour. The values plus or minus 1e300 in expires_in, and 1e20 or -5 in
// expires_at, are dropped and fall back to the other field or to one hour. An expires_in of -60
// gives an expiry a minute in the past.
TEST_F(SupabaseAuthClientTest, SessionRepliesAndTheirExpiry)
{
    // Read once so every expires_at in the table is built from the same instant. Casting to whole
    // seconds can lose up to a second, which the one-second tolerance below covers.
    const double unixNow = clock.now().unixSeconds();
    struct Case {
        std::string body;
        std::optional<double> expiresIn; // seconds after the clock; absent: an error
        std::string email;
    } cases[] = {
        { R"({"access_token":"a","refresh_token":"r","expires_in":3600,"user":{"id":"u","email":"e@x.y"}})", 3600, "e@x.y" },
        { R"({"access_token":"a","refresh_token":"r","expires_at":)" + std::to_string(static_cast<long long>(unixNow) + 3600)
              + R"(,"user":{"id":"u"}})",
            3600, "" },
        { R"({"access_token":"a","refresh_token":"r","user":{"id":"u"}})", 3600, "" },
        // An expiry the keyring cannot hold counts as none; an elapsed one stays.
        { R"({"access_token":"a","refresh_token":"r","expires_in":1e300,"expires_at":)"
              + std::to_string(static_cast<long long>(unixNow) + 600) + R"(,"user":{"id":"u"}})",
            600, "" },
        { R"({"access_token":"a","refresh_token":"r","expires_in":-1e300,"user":{"id":"u"}})", 3600, "" },
        { R"({"access_token":"a","refresh_token":"r","expires_at":1e20,"user":{"id":"u"}})", 3600, "" },
        { R"({"access_token":"a","refresh_token":"r","expires_at":-5,"user":{"id":"u"}})", 3600, "" },
        { R"({"access_token":"a","refresh_token":"r","expires_in":-60,"user":{"id":"u"}})", -60, "" },
        { R"({"access_token":"a","user":{"id":"u"}})", std::nullopt, "" },
        { R"({"access_token":"a","refresh_token":"r","user":{}})", std::nullopt, "" },
        { "nope", std::nullopt, "" },
    };
    for (const auto& c : cases) {
        std::optional<AuthSession> session;
        // accountErrorOf takes a callable and reports only the error it raised, so the parsed
        // session is captured from inside the lambda.
        auto error = testing::accountErrorOf([&] { session = client.parseSession(c.body); });
        if (!c.expiresIn) {
            EXPECT_EQ(error, AccountError::server("unexpected session response")) << c.body;
            continue;
        }
        ASSERT_TRUE(session) << c.body;
        EXPECT_NEAR(session->expiresAt.secondsSince(clock.now()), *c.expiresIn, 1) << c.body;
        EXPECT_EQ(session->email, c.email);
        // The expiry must survive a round trip through the stored text within a second. So every
        // parsed expiry, fallbacks included, must be one the stored form can carry.
        auto stored = AuthSession::fromStoredText(session->storedText());
        ASSERT_TRUE(stored) << c.body;
        EXPECT_NEAR(stored->expiresAt.secondsSince(session->expiresAt), 0, 1) << c.body;
    }
}

// A client built from the same config with another publishable key. The site refuses it, and the
// refusal's own message reaches the caller as a server error, not a status text.
TEST_F(SupabaseAuthClientTest, TheServiceRefusesCallsWithoutItsKey)
{
    ServiceConfig wrongKey = testing::configOf(*site);
    wrongKey.publishableKey = "not-the-key";
    SupabaseAuthClient stranger(wrongKey, http);
    EXPECT_EQ(testing::accountErrorOf([&] { stranger.requestCode("ana@example.com"); }),
        AccountError::server("No API key found in request"));
}

// After a real code sign-in, signOut posts to the logout route with the access token as a bearer
// and an empty JSON object as body. The site then no longer treats that token as live.
TEST_F(SupabaseAuthClientTest, SignOutRevokesAndNeverFails)
{
    client.requestCode("ana@example.com");
    AuthSession session = client.verify("ana@example.com", site->lastCode());
    ASSERT_TRUE(site->isLive(session.accessToken));
    client.signOut(session.accessToken);
    EXPECT_FALSE(site->isLive(session.accessToken));
    auto logout = site->requests("/auth/v1/logout");
    ASSERT_EQ(logout.size(), 1u);
    EXPECT_EQ(logout[0].header("Authorization"), "Bearer " + session.accessToken);
    EXPECT_EQ(logout[0].body, "{}");

    // The address is read before the reset destroys the site, so the second client targets a port
    // where nothing answers.
    std::string address = site->baseURL();
    site.reset();
    // Both URLs point at that dead address and the key is one letter. signOut must return without
    // throwing, so the test passes as long as no exception escapes.
    ServiceConfig unreachable { *URL::parse(address), *URL::parse(address), "k", "" };
    SupabaseAuthClient(unreachable, HTTPClient::shared()).signOut("token");
}

} // namespace
} // namespace zephra
