#include "AccountTestSupport.h"

#include "ZephraModelKit/JSONValue.h"

namespace zephra {
namespace {

using testing::AccountSiteStandIn;
using testing::ScriptedReply;

// An empty body sends no chunks, as the 204 case needs.
ScriptedReply document(int status, std::string body)
{
    ScriptedReply reply;
    reply.status = status;
    reply.contentType = "application/json";
    if (!body.empty())
        reply.chunks = { std::move(body) };
    return reply;
}

TEST(ServiceConfig, SecureOrLocalAddresses)
{
    struct Case {
        const char* url;
        bool accepted;
    } cases[] = {
        { "https://zephra.app", true },
        { "HTTPS://zephra.app/x", true },
        { "http://localhost:8080", true },
        { "http://LOCALHOST", true },
        { "http://127.0.0.1:9/", true },
        { "http://[::1]:80/", true },
        { "http://zephra.app", false },
        { "http://127.0.0.2", false },
        { "ftp://zephra.app", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(ServiceConfig::isSecureOrLocal(*URL::parse(c.url)), c.accepted) << c.url;
}

TEST(ServiceConfig, DiscoversTheSitesDocument)
{
    auto site = testing::makeSite();
    auto client = std::make_shared<HTTPClient>();
    auto config = ServiceConfig::discover(*URL::parse(site->baseURL()), *client);
    EXPECT_EQ(config, testing::configOf(*site));
    auto requests = site->requests("/api/v1/config");
    ASSERT_EQ(requests.size(), 1u);
    // Discovery asks for JSON and sends no Authorization header.
    EXPECT_EQ(requests[0].header("Accept"), "application/json");
    EXPECT_FALSE(requests[0].header("Authorization"));
}

TEST(ServiceConfig, RefusesWhatItCannotUse)
{
    // The smallest accepted document: gatewayPath may be empty but must be present, and the key
    // must not be empty.
    const std::string good = R"({"version":1,"appUrl":"https://a.example","supabaseUrl":"https://b.example",)"
                             R"("supabasePublishableKey":"k","gatewayPath":""})";
    const std::string notUnderstood = "O site devolveu uma configuração que o app não entende.";
    struct Case {
        int status;
        std::string body;
        std::optional<std::string> error; // absent: accepted
    } cases[] = {
        { 200, good, std::nullopt },
        { 201, good, "O site não devolveu a configuração dele." },
        { 204, "", "O site não devolveu a configuração dele." },
        { 200, R"({"version":2,"appUrl":"https://a.example","supabaseUrl":"https://b.example","supabasePublishableKey":"k","gatewayPath":""})", notUnderstood },
        { 200, R"({"version":1,"appUrl":"https://a.example","supabaseUrl":"https://b.example","supabasePublishableKey":"k"})", notUnderstood },
        { 200, R"({"version":1,"appUrl":"https://a.example","supabaseUrl":"https://b.example","supabasePublishableKey":"","gatewayPath":""})", notUnderstood },
        { 200, "not json", notUnderstood },
        { 200, R"({"version":1,"appUrl":"https://a.example","supabaseUrl":"http://b.example","supabasePublishableKey":"k","gatewayPath":""})",
            "A configuração aponta para um endereço inseguro." },
    };
    auto site = testing::makeSite();
    auto http = std::make_shared<HTTPClient>();
    for (const auto& c : cases) {
        // Each case queues exactly one reply for the next request to the config path.
        site->server().enqueue("/api/v1/config", document(c.status, c.body));
        std::optional<ServiceConfig> config;
        auto error = testing::accountErrorOf(
            [&] { config = ServiceConfig::discover(*URL::parse(site->baseURL()), *http); });
        if (c.error) {
            ASSERT_TRUE(error) << c.body;
            EXPECT_EQ(*error, AccountError::badConfiguration(*c.error)) << c.body;
        } else {
            ASSERT_TRUE(config) << (error ? error->description() : "");
            EXPECT_EQ(config->gatewayPath, "");
        }
    }
}

TEST(ServiceConfig, PlainHTTPSiteIsRefusedBeforeAnyRequest)
{
    // A plain-http, non-local site is refused before any request is sent, so the error names https
    // rather than the network.
    auto error = testing::accountErrorOf(
        [] { ServiceConfig::discover(*URL::parse("http://example.com"), *HTTPClient::shared()); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->description(), "O endereço do site precisa usar https.");
}

TEST(ServiceConfig, UnreachableSiteIsANetworkError)
{
    auto site = testing::makeSite();
    std::string address = site->baseURL();
    // Destroying the site frees its port, so connecting there fails with an error of the network
    // kind.
    site.reset(); // nothing listens there any more
    auto error = testing::accountErrorOf([&] { ServiceConfig::discover(*URL::parse(address), *HTTPClient::shared()); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), AccountError::Kind::network);
    EXPECT_TRUE(error->description().starts_with("Não foi possível falar com o servidor: ")) << error->description();
}

TEST(ServiceConfig, StoredFormRoundTrips)
{
    // The stored form holds four fields and survives a round trip through serialized text; an
    // object with only some fields gives no config.
    ServiceConfig config { *URL::parse("https://a.example/"), *URL::parse("https://b.example/auth"), "key", "" };
    JSONValue stored = config.storedJSON();
    EXPECT_EQ(stored.objectValue()->size(), 4u);
    EXPECT_EQ(stored["appURL"]->stringValue(), "https://a.example/");
    EXPECT_EQ(ServiceConfig::fromStoredJSON(JSONValue::parse(stored.serialized())), config);
    EXPECT_FALSE(ServiceConfig::fromStoredJSON(JSONValue::parse(R"({"appURL":"https://a.example/"})")));
}

} // namespace
} // namespace zephra
