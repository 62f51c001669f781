/*
 * Keeps one remote server's OAuth tokens usable. authorizationHeader and handleUnauthorized read
 * the stored sign-in, and when it is near expiry or has been refused they pass a Recovery to
 * singleFlight. singleFlight starts at most one worker at a time in m_flights, and every caller
 * waits on the same Flight. The worker tries refresh with the stored refresh token and, when
 * allowed, falls back to performLogin: discovery, client registration, a PKCE authorization
 * through the user agent, and the code exchange. Both paths end in save, and callers then read the
 * tokens again with load, so the secret store is the only channel for new tokens.
 */
#include "ZephraCodeKit/MCP/MCPOAuthSession.h"

#include "ZephraCodeKit/MCP/MCPOAuthError.h"
#include "ZephraCodeKit/MCP/PKCE.h"
#include "ZephraModelKit/JSONValue.h"
#include "ZephraModelKit/Support/Cancellation.h"
#include "ZephraModelKit/Support/Text.h"
#include "ZephraModelKit/Support/UTF8.h"

#include <vector>

namespace zephra {

namespace {

constexpr double tokenRequestTimeout = 60;
constexpr double browserTimeout = 300;
// A token expiring within this many seconds is renewed before use. For example, expiresAt 1000
// with now 950 leaves 50, which is below 60, so a refresh runs first.
constexpr double renewalMargin = 60;
// Cap on an endpoint's answer body; askEndpoint decodes a body only when it is no longer than
// this.
constexpr std::size_t maxAnswerBytes = 1024 * 1024;

// A refusal from a token endpoint: its "error" and "error_description".
struct TokenEndpointError {
    // Thrown only by postForm, and caught by both of its callers, refresh and performLogin, which
    // turn it into MCPOAuthError or a sign-out.
    std::string code;
    std::string message;
};

// Absent when the key is missing or its value is not a string, so a number sent in place of a
// token reads as missing.
std::optional<std::string> stringMember(const JSONValue& value, std::string_view key)
{
    if (const auto* member = value.find(key); member && member->asString())
        return *member->asString();
    return std::nullopt;
}

std::string joined(const std::vector<std::string>& parts)
{
    std::string text;
    for (const auto& part : parts) {
        if (!text.empty())
            text += ' ';
        text += part;
    }
    return text;
}

// Decodes invalid UTF-8 lossily and turns a JSON syntax error into a null value. An HTML error
// page therefore still yields an answer whose members all read as absent, and callers fall back to
// the HTTP status.
JSONValue parseLenient(const std::string& body)
{
    try {
        return JSONValue::parse(utf8::decodeLossy(body));
    } catch (const JSONError&) {
        return JSONValue();
    }
}

struct Answer {
    int status = 0;
    // Null when the body is no JSON or too long.
    JSONValue decoded;
};

// Sends a request to a token or registration endpoint and decodes what it
// answers, read up to `maxAnswerBytes`; a transport failure is thrown as
// `failed(reason)`.
Answer askEndpoint(HTTPClient& client, HTTPRequest request, MCPOAuthError (*failed)(std::string),
    const std::stop_token& token)
{
    // Only transport errors (HTTPError) are turned into `failed`; an HTTP error status comes back
    // in the Answer for the caller to judge.
    request.idleTimeout = tokenRequestTimeout;
    request.totalTimeout = tokenRequestTimeout;
    Answer answer;
    std::string body;
    try {
        auto response = client.send(request, token);
        answer.status = response->status();
        body = response->readAll(maxAnswerBytes);
    } catch (const HTTPError& error) {
        throw failed(error.what());
    }
    if (body.size() <= maxAnswerBytes)
        answer.decoded = parseLenient(body);
    return answer;
}

} // namespace

// The outcome shared by every caller waiting on one recovery. It is held by shared_ptr, so the
// worker and late waiters keep it alive after m_recovery has been cleared.
struct MCPOAuthSession::Flight {
    std::mutex mutex;
    std::condition_variable_any changed;
    bool done = false;
    bool result = false;
    std::exception_ptr error;
};

// A null client or clock falls back to the shared HTTP client and the default clock.
MCPOAuthSession::MCPOAuthSession(URL serverURL, MCPOAuthConfig config, std::shared_ptr<SecretStore> store,
    std::shared_ptr<MCPOAuthUserAgent> userAgent, std::shared_ptr<HTTPClient> client, Clock now)
    : m_serverURL(std::move(serverURL))
    , m_config(std::move(config))
    , m_store(std::move(store))
    , m_userAgent(std::move(userAgent))
    , m_client(client ? std::move(client) : HTTPClient::shared())
    , m_now(now ? std::move(now) : defaultClock())
{
}

MCPOAuthSession::~MCPOAuthSession()
{
    // requestStop reaches the stop token handed to run, so a refresh or a browser wait under way
    // is asked to end. The wait then joins the worker, which captures `this`, before any member is
    // destroyed.
    m_flights.requestStop();
    try {
        m_flights.wait();
    } catch (...) {
        // Failures went to the flight's waiters.
    }
}

// A missing required string, or an expiresAt that is not a number, makes the whole record read as
// absent, so a damaged entry behaves like being signed out. Errors from the store itself are not
// caught here.
std::optional<MCPOAuthSession::Stored> MCPOAuthSession::load() const
{
    auto text = m_store->read(accountName(m_serverURL));
    if (!text)
        return std::nullopt;
    try {
        auto value = JSONValue::parse(*text);
        auto accessToken = stringMember(value, "accessToken");
        auto tokenEndpoint = stringMember(value, "tokenEndpoint");
        auto clientID = stringMember(value, "clientID");
        auto resource = stringMember(value, "resource");
        if (!accessToken || !tokenEndpoint || !clientID || !resource)
            return std::nullopt;
        Stored stored { *accessToken, stringMember(value, "refreshToken"), std::nullopt, *tokenEndpoint, *clientID,
            stringMember(value, "clientSecret"), *resource };
        // An absent expiresAt means the token is never renewed ahead of time, only after a 401.
        if (const auto* expiresAt = value.find("expiresAt")) {
            if (!expiresAt->doubleValue())
                return std::nullopt;
            stored.expiresAt = *expiresAt->doubleValue();
        }
        return stored;
    } catch (const JSONError&) {
        return std::nullopt;
    }
}

// Replaces the whole record under the server's account. Absent optionals are left out rather than
// written as null, so load reads them back as absent.
void MCPOAuthSession::save(const Stored& stored)
{
    JSONObject object;
    object.set("accessToken", stored.accessToken);
    if (stored.refreshToken)
        object.set("refreshToken", *stored.refreshToken);
    if (stored.expiresAt)
        object.set("expiresAt", *stored.expiresAt);
    object.set("tokenEndpoint", stored.tokenEndpoint);
    object.set("clientID", stored.clientID);
    if (stored.clientSecret)
        object.set("clientSecret", *stored.clientSecret);
    object.set("resource", stored.resource);
    m_store->write(JSONValue(std::move(object)).serialized(), accountName(m_serverURL));
}

bool MCPOAuthSession::isSignedIn() const
{
    try {
        return load().has_value();
    } catch (...) {
        return false;
    }
}

// Returns nullopt when nobody is signed in or the renewal did not restore a sign-in. The recovery
// asked for here is never interactive. A fired token surfaces as CancellationError from
// singleFlight.
std::optional<std::string> MCPOAuthSession::authorizationHeader(const std::stop_token& token)
{
    auto stored = load();
    if (!stored)
        return std::nullopt;
    if (stored->expiresAt && *stored->expiresAt - m_now().secondsSinceReferenceDate() < renewalMargin) {
        if (!singleFlight(Recovery { false, std::nullopt, false }, token))
            return std::nullopt;
        // Read again because the recovery saved the renewed tokens in the store instead of
        // returning them.
        stored = load();
        if (!stored)
            return std::nullopt;
    }
    return "Bearer " + stored->accessToken;
}

bool MCPOAuthSession::handleUnauthorized(const std::optional<std::string>& wwwAuthenticate,
    const std::stop_token& token)
{
    // Interactive only when a user agent exists, so a 401 whose refresh fails may go on to a
    // browser sign-in.
    return singleFlight(Recovery { false, wwwAuthenticate, m_userAgent != nullptr }, token);
}

void MCPOAuthSession::login(const std::optional<std::string>& wwwAuthenticate, const std::stop_token& token)
{
    if (!m_userAgent)
        throw MCPOAuthError::needsInteraction();
    // The result is ignored: a run in login mode either returns true or throws.
    singleFlight(Recovery { true, wwwAuthenticate, true }, token);
}

void MCPOAuthSession::logout()
{
    try {
        m_store->remove(accountName(m_serverURL));
    } catch (...) {
        // Forgetting is best effort; the next use finds what is left.
    }
}

// The first caller installs a Flight under m_mutex and spawns the worker. Later callers find that
// Flight in m_recovery and only wait, so their own Recovery is dropped even when it asked for a
// login. A caller's token ends only that caller's wait; the worker keeps running under the scope's
// stop token.
bool MCPOAuthSession::singleFlight(Recovery recovery, const std::stop_token& token)
{
    std::shared_ptr<Flight> flight;
    {
        std::lock_guard lock(m_mutex);
        flight = m_recovery;
        if (!flight) {
            flight = std::make_shared<Flight>();
            m_recovery = flight;
            m_flights.spawn([this, flight, recovery = std::move(recovery)](std::stop_token stop) {
                bool result = false;
                std::exception_ptr error;
                try {
                    result = run(recovery, stop);
                } catch (...) {
                    error = std::current_exception();
                }
                {
                    // Cleared before `done` is published, so a caller that sees the result and
                    // calls again starts a fresh recovery instead of joining the finished one.
                    std::lock_guard lock(m_mutex);
                    m_recovery.reset();
                }
                std::lock_guard lock(flight->mutex);
                flight->done = true;
                flight->result = result;
                flight->error = error;
                flight->changed.notify_all();
            });
        }
    }
    std::unique_lock lock(flight->mutex);
    // Returns false when `token` fires before the worker is done.
    if (!flight->changed.wait(lock, token, [&] { return flight->done; }))
        throw CancellationError();
    if (flight->error)
        std::rethrow_exception(flight->error);
    return flight->result;
}

bool MCPOAuthSession::run(const Recovery& recovery, const std::stop_token& token)
{
    // In login mode a sign-in always runs. Otherwise refresh is tried when a refresh token is
    // stored, and an interactive login follows only if refresh returns false; errors that refresh
    // throws end the recovery there.
    if (recovery.login) {
        performLogin(recovery.challenge, token);
        return true;
    }
    auto stored = load();
    if (stored && stored->refreshToken && refresh(*stored, token))
        return true;
    if (recovery.interactive && m_userAgent) {
        performLogin(recovery.challenge, token);
        return true;
    }
    return false;
}

bool MCPOAuthSession::refresh(const Stored& stored, const std::stop_token& token)
{
    if (!stored.refreshToken)
        return false;
    // std::map keeps the fields sorted, so the form body lists them alphabetically by name.
    std::map<std::string, std::string> fields { { "grant_type", "refresh_token" },
        { "refresh_token", *stored.refreshToken }, { "client_id", stored.clientID }, { "resource", stored.resource } };
    if (stored.clientSecret)
        fields["client_secret"] = *stored.clientSecret;
    auto endpoint = URL::parse(stored.tokenEndpoint);
    if (!endpoint)
        throw MCPOAuthError::tokenRequestFailed("invalid token endpoint: " + stored.tokenEndpoint);
    JSONValue answer;
    try {
        answer = postForm(*endpoint, fields, token);
    } catch (const TokenEndpointError& refused) {
        // Only these two codes mean the refresh token itself is unusable; any other refusal is
        // thrown.
        if (refused.code != "invalid_grant" && refused.code != "invalid_token")
            throw MCPOAuthError::tokenRequestFailed(refused.code + ": " + refused.message);
        // The refresh token is dead, unless another writer replaced it.
        auto now = load();
        // The stored sign-in is forgotten only when it is gone or still holds the same refresh
        // token. A record with a different refresh token, or with none, counts as replaced by
        // another writer, and it is kept and reported as restored.
        if (!now || (now->refreshToken && *now->refreshToken == *stored.refreshToken)) {
            logout();
            return false;
        }
        return true;
    }
    // A refresh answer may leave out refresh_token, in which case the token just used is kept. The
    // endpoint, client and resource are copied over because a token answer does not carry them.
    Stored renewed = readTokenAnswer(answer, stored.refreshToken);
    renewed.tokenEndpoint = stored.tokenEndpoint;
    renewed.clientID = stored.clientID;
    renewed.clientSecret = stored.clientSecret;
    renewed.resource = stored.resource;
    save(renewed);
    return true;
}

// A missing token_type counts as Bearer, and the comparison ignores case. A numeric expires_in is
// added to the clock, so now 5000 with expires_in 3600 gives expiresAt 8600; a missing or
// non-numeric one leaves expiresAt absent.
MCPOAuthSession::Stored MCPOAuthSession::readTokenAnswer(const JSONValue& answer,
    std::optional<std::string> keptRefreshToken) const
{
    auto accessToken = stringMember(answer, "access_token");
    if (!accessToken || accessToken->empty())
        throw MCPOAuthError::tokenRequestFailed("a resposta não traz access_token");
    std::string type = stringMember(answer, "token_type").value_or("Bearer");
    if (text::lowercased(type) != "bearer")
        throw MCPOAuthError::tokenRequestFailed("tipo de token não suportado: " + type);
    Stored stored;
    stored.accessToken = *accessToken;
    if (const auto* expiresIn = answer.find("expires_in"); expiresIn && expiresIn->doubleValue())
        stored.expiresAt = m_now().secondsSinceReferenceDate() + *expiresIn->doubleValue();
    stored.refreshToken = stringMember(answer, "refresh_token");
    if (!stored.refreshToken)
        stored.refreshToken = std::move(keptRefreshToken);
    return stored;
}

// A 2xx status returns the decoded body, which is null when the body is not JSON. Any other status
// throws TokenEndpointError with the server's error code, or "HTTP " plus the status when the code
// is missing.
JSONValue MCPOAuthSession::postForm(const URL& endpoint, const std::map<std::string, std::string>& fields,
    const std::stop_token& token)
{
    std::string body;
    for (const auto& [name, value] : fields) {
        if (!body.empty())
            body += '&';
        body += percentEncode(name) + "=" + percentEncode(value);
    }
    HTTPRequest request(endpoint, "POST");
    request.headers = { { "Content-Type", "application/x-www-form-urlencoded" }, { "Accept", "application/json" } };
    request.body = std::move(body);
    auto [status, decoded] = askEndpoint(*m_client, std::move(request), &MCPOAuthError::tokenRequestFailed, token);
    if (status >= 200 && status < 300)
        return std::move(decoded);
    throw TokenEndpointError { stringMember(decoded, "error").value_or("HTTP " + std::to_string(status)),
        stringMember(decoded, "error_description").value_or("") };
}

// A configured clientID always wins. Otherwise a cached registration keyed by issuer and redirect
// URI is used, so a different redirect port registers anew. Failing both, the app registers as a
// public client (auth method "none") and caches the result.
MCPOAuthSession::RegisteredClient MCPOAuthSession::registeredClient(
    const MCPOAuthDiscovery::AuthorizationServer& server, const URL& redirect, const std::stop_token& token)
{
    if (m_config.clientID)
        return { *m_config.clientID, m_config.clientSecret };
    std::string account = "mcp-oauth-client|" + server.issuer.text() + "|" + redirect.text();
    if (auto cached = m_store->read(account)) {
        try {
            auto value = JSONValue::parse(*cached);
            // A cached entry that does not parse, or has no clientID, falls through to a new
            // registration.
            if (auto clientID = stringMember(value, "clientID"))
                return { *clientID, stringMember(value, "clientSecret") };
        } catch (const JSONError&) {
            // Registered again below.
        }
    }
    if (!server.registrationEndpoint)
        throw MCPOAuthError::noClientID();

    HTTPRequest request(*server.registrationEndpoint, "POST");
    request.headers = { { "Content-Type", "application/json" }, { "Accept", "application/json" } };
    request.body = JSONValue::object({ { "client_name", "Tessaly" },
                                         { "redirect_uris", JSONValue::array({ redirect.text() }) },
                                         { "grant_types", JSONValue::array({ "authorization_code", "refresh_token" }) },
                                         { "response_types", JSONValue::array({ "code" }) },
                                         { "token_endpoint_auth_method", "none" } })
                       .serialized();
    auto [status, decoded] = askEndpoint(*m_client, std::move(request), &MCPOAuthError::registrationFailed, token);
    auto clientID = stringMember(decoded, "client_id");
    // A registration counts only with both a 2xx status and a client_id. The failure message
    // prefers error_description, then error, then the HTTP status.
    if (status >= 200 && status < 300 && clientID) {
        RegisteredClient client { *clientID, stringMember(decoded, "client_secret") };
        JSONObject object;
        object.set("clientID", client.clientID);
        if (client.clientSecret)
            object.set("clientSecret", *client.clientSecret);
        m_store->write(JSONValue(std::move(object)).serialized(), account);
        return client;
    }
    throw MCPOAuthError::registrationFailed(stringMember(decoded, "error_description")
            .value_or(stringMember(decoded, "error").value_or("HTTP " + std::to_string(status))));
}

void MCPOAuthSession::performLogin(const std::optional<std::string>& challenge, const std::stop_token& token)
{
    if (!m_userAgent)
        throw MCPOAuthError::needsInteraction();
    // protectedResource never fails. When it returns a document, resourceMatches can only be false
    // if that document names a resource, so dereferencing resource->resource in the message is
    // reached only with a value present.
    auto resource = MCPOAuthDiscovery::protectedResource(m_serverURL, challenge, *m_client, token);
    // A document that speaks for another resource must not direct our
    // sign-in (and the tokens it brings) elsewhere.
    if (resource && !MCPOAuthDiscovery::resourceMatches(*resource, m_serverURL))
        throw MCPOAuthError::discoveryFailed(
            "o recurso " + resource->resource->text() + " não corresponde ao servidor " + m_serverURL.text());
    std::optional<URL> issuer;
    if (resource && !resource->authorizationServers.empty())
        issuer = resource->authorizationServers.front();
    else if (auto base = MCPOAuthDiscovery::origin(m_serverURL))
        issuer = URL::parse(*base);
    if (!issuer)
        throw MCPOAuthError::discoveryFailed(m_serverURL.text());
    auto server = MCPOAuthDiscovery::authorizationServer(*issuer, *m_client, token);

    // CancelAtEnd cancels the user agent's attempt on every exit from here, whether by return or
    // by throw.
    auto attempt = m_userAgent->begin(m_config.callbackPort);
    struct CancelAtEnd {
        MCPOAuthUserAgentSession& session;
        ~CancelAtEnd() { session.cancel(); }
    } cancelAtEnd { *attempt };

    URL redirect = attempt->redirectURI();
    auto client = registeredClient(server, redirect, token);
    std::string verifier = PKCE::verifier();
    std::string state = PKCE::randomToken(24);
    // Scope comes from the configured scopes, then from the challenge's "scope", then from the
    // document's scopes_supported. When all are empty, no scope parameter is sent.
    std::string scope = joined(m_config.scopes);
    if (scope.empty())
        scope = MCPOAuthDiscovery::parameter("scope", challenge).value_or("");
    if (scope.empty() && resource)
        scope = joined(resource->scopesSupported);

    // Query items already on the authorization endpoint are kept, and the request's items are
    // appended after them.
    auto items = server.authorizationEndpoint.queryItems();
    items.insert(items.end(),
        { { "response_type", "code" }, { "client_id", client.clientID }, { "redirect_uri", redirect.text() },
            { "code_challenge", PKCE::challenge(verifier) }, { "code_challenge_method", "S256" }, { "state", state },
            { "resource", m_serverURL.text() } });
    if (!scope.empty())
        items.emplace_back("scope", scope);
    URL authorizationURL = server.authorizationEndpoint.withQueryItems(items);
    if (!URL::parse(authorizationURL.text()))
        throw MCPOAuthError::discoveryFailed(server.authorizationEndpoint.text());

    URL callback = attempt->authorize(authorizationURL, browserTimeout, token);
    std::map<std::string, std::string> answer;
    for (auto& [name, value] : callback.queryItems())
        answer.emplace(std::move(name), std::move(value));
    // The state is checked before any error, so an answer not tied to this request is never
    // reported as a denial.
    if (!answer.contains("state") || answer["state"] != state)
        throw MCPOAuthError::stateMismatch();
    if (answer.contains("error"))
        throw MCPOAuthError::authorizationDenied(
            answer.contains("error_description") ? answer["error_description"] : answer["error"]);
    // operator[] inserts an empty value when the key is missing, so a missing code and an empty
    // code both fail here.
    if (answer["code"].empty())
        throw MCPOAuthError::authorizationDenied("o servidor não devolveu um código");

    // Uses the same redirect URI and the verifier whose challenge went into the authorization URL;
    // the server pairs them with the code.
    std::map<std::string, std::string> fields { { "grant_type", "authorization_code" }, { "code", answer["code"] },
        { "redirect_uri", redirect.text() }, { "client_id", client.clientID }, { "code_verifier", verifier },
        { "resource", m_serverURL.text() } };
    if (client.clientSecret)
        fields["client_secret"] = *client.clientSecret;
    JSONValue tokens;
    try {
        tokens = postForm(server.tokenEndpoint, fields, token);
    } catch (const TokenEndpointError& refused) {
        throw MCPOAuthError::tokenRequestFailed(
            refused.message.empty() ? refused.code : refused.code + ": " + refused.message);
    }
    // No earlier refresh token is carried over on a new sign-in. The resource is stored as the
    // server URL, so later refreshes send the same resource.
    Stored stored = readTokenAnswer(tokens, std::nullopt);
    stored.tokenEndpoint = server.tokenEndpoint.text();
    stored.clientID = client.clientID;
    stored.clientSecret = client.clientSecret;
    stored.resource = m_serverURL.text();
    save(stored);
}

} // namespace zephra
