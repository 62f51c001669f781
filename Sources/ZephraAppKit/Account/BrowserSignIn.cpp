/*
 * Signs in through the browser using PKCE. It opens the site's authorization page with a random
 * state and the challenge of a secret verifier, then waits for the redirect through the user
 * agent's listener. It checks the returned state, error and code, and then posts the code and
 * verifier to the token endpoint. That exchange yields a Grant with the token hash and its type.
 * Failures become AccountError values with messages for the user.
 */
#include "ZephraAppKit/Account/BrowserSignIn.h"

#include "ZephraAppKit/Account/AccountError.h"
#include "ZephraCodeKit/MCP/MCPOAuthUserAgent.h"
#include "ZephraCodeKit/MCP/PKCE.h"
#include "ZephraModelKit/JSONValue.h"
#include "ZephraModelKit/Support/Cancellation.h"
#include "ZephraModelKit/Support/HTTPClient.h"

namespace zephra {

namespace {

// Stops the listener however the run ends.
struct EndsAttempt {
    // Cancelling in the destructor ends the listener on success, on a throw and on cancellation
    // alike.
    MCPOAuthUserAgentSession& session;
    ~EndsAttempt() { session.cancel(); }
};

} // namespace

BrowserSignIn::BrowserSignIn(ServiceConfig config, std::shared_ptr<MCPOAuthUserAgent> userAgent,
    std::shared_ptr<HTTPClient> session)
    : m_config(std::move(config))
    , m_userAgent(std::move(userAgent))
    , m_session(std::move(session))
{
}

std::map<std::string, std::string> BrowserSignIn::queryItems(const URL& callback)
{
    std::map<std::string, std::string> items;
    for (auto& [name, value] : callback.queryItems())
        items.emplace(std::move(name), std::move(value)); // the first occurrence stays
    return items;
}

BrowserSignIn::Grant BrowserSignIn::run(std::stop_token token) const
{
    auto attempt = m_userAgent->begin(std::nullopt);
    // Declared after attempt, so it is destroyed first and cancels while the session it refers to
    // is still alive.
    EndsAttempt ends { *attempt };
    const std::string redirectURI = attempt->redirectURI().text();
    // Only the verifier's challenge leaves here now; the verifier itself goes to the token
    // endpoint later.
    const std::string verifier = PKCE::randomToken(32);
    const std::string state = PKCE::randomToken(24);
    URL authorization = m_config.appURL.appendingPathComponent("desktop/autorizar")
                            .withQueryItems({ { "redirect_uri", redirectURI },
                                { "code_challenge", PKCE::challenge(verifier) }, { "code_challenge_method", "S256" },
                                { "state", state } });
    std::optional<URL> callback;
    try {
        callback = attempt->authorize(authorization, redirectTimeout, token);
    } catch (...) {
        throw AccountError::browserSignInFailed("O login no navegador não terminou. Tente entrar de novo.");
    }
    auto items = queryItems(*callback);
    auto returned = items.find("state");
    // State is checked before "error" so that a redirect that does not match is never reported as
    // a cancellation.
    if (returned == items.end() || returned->second != state)
        throw AccountError::browserSignInFailed("O retorno do navegador não confere. Tente entrar de novo.");
    if (items.contains("error"))
        throw AccountError::browserSignInFailed("O login foi cancelado no navegador.");
    auto code = items.find("code");
    // An empty code is treated the same as a missing one.
    if (code == items.end() || code->second.empty())
        throw AccountError::browserSignInFailed("O site não devolveu a autorização. Tente de novo.");
    return exchange(code->second, verifier, redirectURI, token);
}

BrowserSignIn::Grant BrowserSignIn::exchange(const std::string& code, const std::string& verifier,
    const std::string& redirectURI, const std::stop_token& token) const
{
    HTTPRequest request(m_config.appURL.appendingPathComponent("api/v1/desktop/token"), "POST");
    request.idleTimeout = 20;
    request.connectTimeout = 20;
    request.totalTimeout = 20;
    request.headers.emplace_back("Content-Type", "application/json");
    request.body = JSONValue::object({ { "code", JSONValue(code) }, { "code_verifier", JSONValue(verifier) },
                                         { "redirect_uri", JSONValue(redirectURI) } })
                       .serialized();
    int status = 0;
    std::string body;
    try {
        auto response = m_session->send(request, token);
        status = response->status();
        // The body is capped at 1 << 20 = 1,048,576 bytes.
        body = response->readAll(1 << 20);
    } catch (const HTTPError& error) {
        // Only HTTPError is mapped to a network error; any other exception propagates unchanged.
        throw AccountError::network(error.what());
    }
    // A 400 means the code was rejected, so the user is told to sign in again; any other status,
    // such as 503, becomes a server error reading "HTTP 503".
    if (status == 400)
        throw AccountError::browserSignInFailed("A autorização venceu ou não vale mais. Tente entrar de novo.");
    if (status != 200)
        throw AccountError::server("HTTP " + std::to_string(status));
    try {
        JSONValue reply = JSONValue::parse(body);
        const JSONValue* hash = reply.find("token_hash");
        const JSONValue* type = reply.find("type");
        // The hash must be a non-empty string; the type falls back to "magiclink" when it is
        // absent or not a string.
        if (hash && hash->asString() && !hash->asString()->empty())
            return Grant { *hash->asString(), type && type->asString() ? *type->asString() : "magiclink" };
    } catch (const JSONError&) {
    }
    throw AccountError::server("resposta inesperada do login");
}

} // namespace zephra
