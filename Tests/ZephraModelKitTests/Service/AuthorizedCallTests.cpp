#include "ServiceTestSupport.h"

#include "ZephraModelKit/Service/ZephraAuthorizedCall.h"
#include "ZephraModelKit/Service/ZephraModelList.h"
#include "ZephraModelKit/Support/Cancellation.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stop_token>
#include <thread>

using namespace zephra;
using namespace zephra::testing;

namespace {

class AuthorizedCallTest : public ::testing::Test {
protected:
    ZephraServiceStandIn service;
    TokenSource tokens;
    EventLog log;

    ServiceAccess access() { return accessTo(service, tokens); }
    ServiceRequest request(std::string path)
    {
        ServiceRequest request;
        request.path = std::move(path);
        request.observe = log.observer();
        return request;
    }
};

TEST_F(AuthorizedCallTest, SendsBearerTokenAndJSONHeaders)
{
    auto request = this->request("api/v1/agent/web-session");
    std::string body = ZephraModels::authorizedRequest(request, JSONValue::object({ { "next", "/conta" } }), access());
    EXPECT_NE(body.find("https://"), std::string::npos);

    auto sent = service.requests("/api/v1/agent/web-session");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "POST");
    EXPECT_EQ(sent[0].header("Authorization"), "Bearer token-1");
    EXPECT_EQ(sent[0].header("Accept"), "application/json");
    EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
    EXPECT_EQ(sent[0].json(), JSONValue::object({ { "next", "/conta" } }));
    EXPECT_FALSE(sent[0].hasQuery);

    ZephraModels::authorizedGET("api/v1/agent/models", access(), log.observer());
    auto get = service.requests("/api/v1/agent/models");
    ASSERT_EQ(get.size(), 1u);
    EXPECT_EQ(get[0].method, "GET");
    EXPECT_FALSE(get[0].header("Content-Type"));
    EXPECT_EQ(log.statuses(), (std::vector<std::optional<int>> { 200, 200 }));
}

TEST_F(AuthorizedCallTest, RetriesOnceWithARefreshedTokenAfter401)
{
    service.acceptToken("token-2");
    std::string body = ZephraModels::authorizedRequest(request("api/v1/agent/usage"), access());
    EXPECT_NE(body.find("credits"), std::string::npos);

    EXPECT_EQ(tokens.requests(), (std::vector<bool> { false, true }));
    EXPECT_EQ(log.statuses(), (std::vector<std::optional<int>> { 401, 200 }));
    auto sent = service.requests("/api/v1/agent/usage");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].header("Authorization"), "Bearer token-2");
}

TEST_F(AuthorizedCallTest, SecondRefusalEndsTheSession)
{
    service.acceptToken("never-given");
    auto error = providerErrorOf([&] { ZephraModels::authorizedRequest(request("api/v1/agent/usage"), access()); });
    EXPECT_EQ(error, ProviderError::api(401, "unauthorized", "Sign in to Tessaly to use the agent.", false));
    EXPECT_TRUE(error.isSessionEnded());

    auto events = log.events();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].as<HTTPCallEvent::Finished>()->record.status, 401);
    EXPECT_EQ(events[1].as<HTTPCallEvent::Finished>()->record.status, 401);
    EXPECT_EQ(events[2], HTTPCallEvent::sessionEnded("/api/v1/agent/usage"));
    EXPECT_EQ(service.requests().size(), 2u);
}

// A locked keyring is not a refusal by the service: the account must stay
// signed in, so the failure is not the session-ended 401.
TEST_F(AuthorizedCallTest, TokenProviderFailureIsItsOwnError)
{
    service.acceptToken("token-2");
    tokens.failRefresh = true;
    EXPECT_THROW(ZephraModels::authorizedRequest(request("api/v1/agent/usage"), access()), AccessTokenError);
    EXPECT_EQ(log.statuses(), (std::vector<std::optional<int>> { 401 }));
    EXPECT_EQ(log.events().size(), 1u); // no session end

    TokenSource failing;
    failing.failure = [] { throw std::runtime_error("no keyring"); };
    ServiceAccess access { *URL::parse(service.baseURL()), failing.provider(), std::make_shared<HTTPClient>() };
    EXPECT_THROW(ZephraModels::authorizedRequest(request("api/v1/agent/usage"), access), AccessTokenError);

    // A ProviderError of the provider passes unchanged; no request is made.
    TokenSource refusing;
    refusing.failure = [] { throw ProviderError::api(401, "unauthorized", "signed out", false); };
    std::size_t before = service.requests().size();
    access.accessToken = refusing.provider();
    auto error = providerErrorOf([&] { ZephraModels::authorizedRequest(request("api/v1/agent/usage"), access); });
    EXPECT_EQ(error.message(), "signed out");
    EXPECT_EQ(service.requests().size(), before);
}

TEST_F(AuthorizedCallTest, RouteTemplateIsReportedInsteadOfThePath)
{
    auto request = this->request("api/v1/agent/credits/orders/ord-7");
    request.route = "api/v1/agent/credits/orders/:id";
    ZephraModels::authorizedRequest(request, access());
    EXPECT_EQ(service.requests().back().path, "/api/v1/agent/credits/orders/ord-7");
    auto record = log.records().at(0);
    EXPECT_EQ(record.path, "/api/v1/agent/credits/orders/:id");
    EXPECT_EQ(record.method, "GET");
    EXPECT_FALSE(record.timedOut);
}

TEST_F(AuthorizedCallTest, BaseURLPathPrefixIsKept)
{
    ServiceAccess prefixed = access();
    prefixed.baseURL = *URL::parse(service.baseURL() + "tenant/");
    ZephraModels::authorizedRequest(request("api/v1/agent/models"), prefixed);
    EXPECT_EQ(service.requests().back().path, "/tenant/api/v1/agent/models");
    EXPECT_EQ(log.records().at(0).path, "/tenant/api/v1/agent/models");
}

TEST_F(AuthorizedCallTest, QueryItemsAreEncodedWithPlusAsPercent2B)
{
    auto request = this->request("api/v1/agent/studio/generations");
    request.query = { { "tool", "video" }, { "cursor", "a+b c" } };
    EXPECT_THROW(ZephraModels::authorizedRequest(request, access()), ProviderError); // no such cursor
    EXPECT_EQ(service.requests().back().query, "tool=video&cursor=a%2Bb%20c");
}

TEST_F(AuthorizedCallTest, RefusalsGoThroughTheFailureMapping)
{
    service.server().enqueue("/api/v1/agent/models", gateway::refused(500, "boom", "exploded"));
    auto error = providerErrorOf([&] { ZephraModels::authorizedRequest(request("api/v1/agent/models"), access()); });
    EXPECT_EQ(error, ProviderError::api(500, "boom", "exploded", true));
    EXPECT_EQ(log.statuses(), (std::vector<std::optional<int>> { 500 }));

    // A caller's own mapping replaces it.
    service.server().enqueue("/api/v1/agent/models", gateway::raw(418, "teapot"));
    auto request = this->request("api/v1/agent/models");
    request.failure = [](const std::string& body, int status) {
        return std::make_exception_ptr(std::runtime_error(body + std::to_string(status)));
    };
    try {
        ZephraModels::authorizedRequest(request, access());
        ADD_FAILURE();
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "teapot418");
    }
}

TEST_F(AuthorizedCallTest, Any2xxIsSuccessAnd204IsEmpty)
{
    service.server().enqueue("/api/v1/agent/x", gateway::raw(201, "made"));
    service.server().enqueue("/api/v1/agent/x", gateway::raw(204, ""));
    EXPECT_EQ(ZephraModels::authorizedRequest(request("api/v1/agent/x"), access()), "made");
    EXPECT_EQ(ZephraModels::authorizedRequest(request("api/v1/agent/x"), access()), "");
}

TEST_F(AuthorizedCallTest, TimeOutIsANetworkErrorWithATimedOutEvent)
{
    ScriptedReply silent = gateway::raw(200, "");
    silent.delayBeforeHead = 60;
    service.server().enqueue("/api/v1/agent/models", silent);
    auto request = this->request("api/v1/agent/models");
    request.timeoutInterval = 1;
    auto error = providerErrorOf([&] { ZephraModels::authorizedRequest(request, access()); });
    service.server().releaseStalls();
    EXPECT_EQ(error.kind(), ProviderError::Kind::network);
    auto events = log.events();
    ASSERT_EQ(events.size(), 1u);
    auto finished = events[0].as<HTTPCallEvent::Finished>();
    EXPECT_FALSE(finished->record.status);
    EXPECT_TRUE(finished->record.timedOut);
}

TEST_F(AuthorizedCallTest, NoConnectionIsANetworkErrorThatDidNotTimeOut)
{
    ServiceAccess closed = access();
    closed.baseURL = *URL::parse("http://127.0.0.1:1/");
    auto error = providerErrorOf([&] { ZephraModels::authorizedRequest(request("api/v1/agent/models"), closed); });
    EXPECT_EQ(error.kind(), ProviderError::Kind::network);
    auto record = log.records().at(0);
    EXPECT_FALSE(record.status);
    EXPECT_FALSE(record.timedOut);
}

TEST_F(AuthorizedCallTest, CancellationIsNotReported)
{
    ScriptedReply silent = gateway::raw(200, "");
    silent.delayBeforeHead = 60;
    service.server().enqueue("/api/v1/agent/models", silent);
    std::stop_source stop;
    std::jthread stopper([&] {
        service.server().waitForRequests(1, 30);
        stop.request_stop();
    });
    EXPECT_THROW(ZephraModels::authorizedRequest(request("api/v1/agent/models"), access(), stop.get_token()),
        CancellationError);
    service.server().releaseStalls();
    EXPECT_TRUE(log.events().empty());
}

// The bearer token never travels in clear to anything but loopback.
TEST_F(AuthorizedCallTest, TokenGoesOnlyOverHTTPSOrLoopback)
{
    const std::pair<const char*, bool> cases[] = {
        { "https://api.example.com/", true },
        { "http://127.0.0.1:8080/", true },
        { "http://localhost:8080/", true },
        { "http://[::1]:8080/", true },
        { "http://api.example.com/", false },
        { "http://127.0.0.1.example.com/", false },
        { "file:///etc/passwd", false },
        { "ftp://api.example.com/", false },
    };
    for (auto& [text, allowed] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(ZephraAuthorizedCall::mayCarryToken(*URL::parse(text)), allowed);
    }
    ServiceAccess insecure = access();
    insecure.baseURL = *URL::parse("http://api.example.com/");
    EXPECT_THROW(ZephraModels::authorizedRequest(request("api/v1/agent/models"), insecure), InsecureServiceURLError);
    EXPECT_TRUE(tokens.requests().empty());
}

TEST_F(AuthorizedCallTest, ConcurrentCallsShareOneTokenProvider)
{
    service.acceptToken("token-2");
    std::vector<std::jthread> threads;
    std::atomic<int> succeeded = 0;
    for (int i = 0; i < 6; ++i) {
        threads.emplace_back([&] {
            try {
                ZephraModels::authorizedRequest(request("api/v1/agent/models"), access());
                ++succeeded;
            } catch (const std::exception&) {
            }
        });
    }
    threads.clear();
    EXPECT_EQ(succeeded, 6);
}

} // namespace
