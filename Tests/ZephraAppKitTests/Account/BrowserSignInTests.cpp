#include "AccountTestSupport.h"

#include "ZephraAppKit/Account/BrowserSignIn.h"
#include "ZephraCodeKit/MCP/MCPOAuthUserAgent.h"

#include <stdexcept>

namespace zephra {
namespace {

using testing::AccountSiteStandIn;

// A browser that answers at once: `callback` turns the authorisation URL's
// query items into the query of the redirect it "receives".
class ScriptedUserAgent final : public MCPOAuthUserAgent {
public:
    using Callback = std::function<std::optional<std::string>(std::map<std::string, std::string>& items)>;

    explicit ScriptedUserAgent(Callback callback)
        : m_callback(std::move(callback))
    {
    }

    // The port argument is ignored. Each call makes a new session bound to this agent, and the
    // session writes its results back into the agent.
    std::unique_ptr<MCPOAuthUserAgentSession> begin(std::optional<std::int64_t>) override
    {
        return std::make_unique<Session>(*this);
    }

    // Holds the last URL that authorize received; it stays empty until a session has authorised.
    std::optional<URL> authorization;
    // Counts cancel calls across the agent's sessions. The tests expect exactly one per run,
    // whether the sign-in succeeds or fails.
    int cancelled = 0;

private:
    struct Session final : MCPOAuthUserAgentSession {
        explicit Session(ScriptedUserAgent& agent)
            : agent(agent)
        {
        }
        // A fixed redirect address, so no real listener or port is ever opened.
        URL redirectURI() const override { return *URL::parse("http://127.0.0.1:4999/callback"); }
        // The timeout and stop token are ignored. A callback that returns nullopt is treated like
        // a wait that ran out, and an empty query gives the bare callback URL.
        URL authorize(const URL& url, double, const std::stop_token&) override
        {
            agent.authorization = url;
            // The items are passed by non-const reference so that callbacks can use operator[],
            // which inserts an empty value for a missing name.
            auto items = BrowserSignIn::queryItems(url);
            auto query = agent.m_callback(items);
            if (!query)
                throw std::runtime_error("the wait ran out");
            return *URL::parse("http://127.0.0.1:4999/callback" + (query->empty() ? "" : "?" + *query));
        }
        void cancel() override { ++agent.cancelled; }
        // A plain reference, so the agent must outlive the session; run keeps it alive through the
        // shared pointer.
        ScriptedUserAgent& agent;
    };

    Callback m_callback;
};

class BrowserSignInTest : public ::testing::Test {
protected:
    // The agent is replaced on every call, so agent->cancelled counts only the latest run. The
    // grant is written only when run returns without throwing.
    std::optional<AccountError> run(ScriptedUserAgent::Callback callback, std::optional<BrowserSignIn::Grant>* grant = nullptr)
    {
        agent = std::make_shared<ScriptedUserAgent>(std::move(callback));
        BrowserSignIn signIn(testing::configOf(*site), agent, http);
        return testing::accountErrorOf([&] {
            auto result = signIn.run();
            if (grant)
                *grant = result;
        });
    }
    // Asks the stand-in's page for a code, as a browser following it would.
    std::string codeFor(const std::map<std::string, std::string>& items)
    {
        HTTPRequest request(*agent->authorization);
        auto response = http->send(request);
        auto location = response->head().header("Location");
        auto back = BrowserSignIn::queryItems(*URL::parse(*location));
        EXPECT_EQ(back["state"], items.at("state"));
        return back["code"];
    }

    std::unique_ptr<AccountSiteStandIn> site = testing::makeSite();
    std::shared_ptr<HTTPClient> http = std::make_shared<HTTPClient>();
    std::shared_ptr<ScriptedUserAgent> agent;
};

TEST_F(BrowserSignInTest, ExchangesTheCodeWithItsVerifier)
{
    std::optional<BrowserSignIn::Grant> grant;
    auto error = run([&](auto& items) { return "code=" + codeFor(items) + "&state=" + items["state"]; }, &grant);
    ASSERT_FALSE(error) << error->description();
    ASSERT_TRUE(grant);
    EXPECT_TRUE(grant->tokenHash.starts_with("hash-"));
    EXPECT_EQ(grant->type, "magiclink");
    EXPECT_EQ(agent->cancelled, 1);

    // The page's four query items, in order.
    auto query = *agent->authorization->query();
    EXPECT_TRUE(agent->authorization->path().ends_with("/desktop/autorizar"));
    std::vector<std::string> names;
    // The query is split by hand because queryItems returns a map, which loses the order. For
    // "a=1&b=2": at=0 finds & at 3 and gives "a"; at=4 finds none and gives "b"; at then becomes
    // the size and the loop stops.
    for (std::size_t at = 0; at < query.size();) {
        auto end = query.find('&', at);
        auto item = query.substr(at, end == std::string::npos ? std::string::npos : end - at);
        names.push_back(item.substr(0, item.find('=')));
        at = end == std::string::npos ? query.size() : end + 1;
    }
    EXPECT_EQ(names, (std::vector<std::string> { "redirect_uri", "code_challenge", "code_challenge_method", "state" }));
    auto items = BrowserSignIn::queryItems(*agent->authorization);
    // The sizes are pinned. The challenge and verifier are 43 characters, the unpadded base64url
    // length of 32 bytes.
    EXPECT_EQ(items["state"].size(), 32u);
    EXPECT_EQ(items["code_challenge"].size(), 43u);
    auto exchange = site->requests("/api/v1/desktop/token");
    ASSERT_EQ(exchange.size(), 1u);
    // The exchange repeats the same redirect URI and sends the verifier, not the challenge.
    EXPECT_EQ(exchange[0].json()["redirect_uri"]->stringValue(), items["redirect_uri"]);
    EXPECT_EQ(exchange[0].json()["code_verifier"]->stringValue()->size(), 43u);
    // The exchange goes out with neither an apikey nor an Authorization header.
    EXPECT_FALSE(exchange[0].header("apikey"));
    EXPECT_FALSE(exchange[0].header("Authorization"));
}

TEST_F(BrowserSignInTest, TheRedirectIsCheckedBeforeAnyExchange)
{
    struct Case {
        std::function<std::optional<std::string>(std::map<std::string, std::string>&)> callback;
        std::string error;
    } cases[] = {
        { [](auto& items) { return "code=c&state=" + items["state"].substr(1) + "x"; },
            "O retorno do navegador não confere. Tente entrar de novo." },
        { [](auto&) { return std::string("code=c"); }, "O retorno do navegador não confere. Tente entrar de novo." },
        { [](auto&) { return std::string("error=access_denied&state=wrong"); },
            "O retorno do navegador não confere. Tente entrar de novo." },
        { [](auto& items) { return "code=c&error=access_denied&state=" + items["state"]; },
            "O login foi cancelado no navegador." },
        { [](auto& items) { return "code=&state=" + items["state"]; },
            "O site não devolveu a autorização. Tente de novo." },
        { [](auto& items) { return "state=" + items["state"]; }, "O site não devolveu a autorização. Tente de novo." },
        { [](auto&) { return std::nullopt; }, "O login no navegador não terminou. Tente entrar de novo." },
    };
    // Every case makes a new agent, so its single cancel shows that cleanup runs on each failure
    // path.
    for (auto& c : cases) {
        auto error = run(c.callback);
        EXPECT_EQ(error, AccountError::browserSignInFailed(c.error));
        EXPECT_EQ(agent->cancelled, 1);
    }
    // No case may reach the token exchange, which proves the redirect is checked first.
    EXPECT_TRUE(site->requests("/api/v1/desktop/token").empty());
}

TEST_F(BrowserSignInTest, TheFirstOfARepeatedStateCounts)
{
    std::optional<BrowserSignIn::Grant> grant;
    // The first of the two states is the genuine one, and a later differing value is ignored.
    auto error = run([&](auto& items) { return "state=" + items["state"] + "&state=other&code=" + codeFor(items); }, &grant);
    EXPECT_FALSE(error);
}

TEST_F(BrowserSignInTest, ExchangeReplies)
{
    auto scripted = [](int status, std::string body) {
        testing::ScriptedReply reply;
        reply.status = status;
        reply.contentType = "application/json";
        reply.chunks = { std::move(body) };
        return reply;
    };
    struct Case {
        testing::ScriptedReply reply;
        std::optional<AccountError> error;
        std::string type;
    } cases[] = {
        { scripted(200, R"({"token_hash":"h"})"), std::nullopt, "magiclink" },
        { scripted(200, R"({"token_hash":"h","type":"email"})"), std::nullopt, "email" },
        { scripted(200, R"({"token_hash":""})"), AccountError::server("resposta inesperada do login"), "" },
        { scripted(201, R"({"token_hash":"h"})"), AccountError::server("HTTP 201"), "" },
        { scripted(400, R"({})"),
            AccountError::browserSignInFailed("A autorização venceu ou não vale mais. Tente entrar de novo."), "" },
    };
    for (auto& c : cases) {
        // Each case queues its reply just before its run, so it answers that run's exchange.
        site->server().enqueue("/api/v1/desktop/token", c.reply);
        std::optional<BrowserSignIn::Grant> grant;
        // The placeholder code "c" is enough here, because the queued reply answers no matter what
        // code is sent.
        auto error = run([](auto& items) { return "code=c&state=" + items["state"]; }, &grant);
        EXPECT_EQ(error, c.error) << c.reply.status;
        if (!c.error) {
            EXPECT_EQ(grant->type, c.type);
        }
    }
}

} // namespace
} // namespace zephra
