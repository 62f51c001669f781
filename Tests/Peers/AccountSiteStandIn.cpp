#include "Peers/AccountSiteStandIn.h"

#include "ZephraModelKit/JSONValue.h"
#include "ZephraModelKit/Support/URL.h"

#include <chrono>
#include <ctime>

namespace zephra::testing {

namespace {

ScriptedReply json(int status, const JSONValue& body)
{
    ScriptedReply reply;
    reply.status = status;
    reply.contentType = "application/json";
    reply.chunks = { body.serialized() };
    return reply;
}

ScriptedReply authError(int status, std::string_view code, std::string_view message)
{
    return json(status, JSONValue::object({ { "code", status }, { "error_code", code }, { "msg", message } }));
}

std::optional<JSONValue> bodyOf(const RecordedRequest& request)
{
    try {
        return JSONValue::parse(request.body);
    } catch (const JSONError&) {
        return std::nullopt;
    }
}

std::string stringAt(const std::optional<JSONValue>& body, std::string_view key)
{
    if (!body)
        return "";
    const JSONValue* member = body->find(key);
    return member && member->asString() ? *member->asString() : "";
}

// Query items of a request, decoded; the first of a name wins.
std::map<std::string, std::string> queryOf(const RecordedRequest& request)
{
    std::map<std::string, std::string> items;
    std::string_view rest = request.query;
    while (!rest.empty()) {
        auto end = rest.find('&');
        auto item = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        auto equals = item.find('=');
        auto name = percentDecode(item.substr(0, equals));
        auto value = equals == std::string_view::npos ? std::optional<std::string>("") : percentDecode(item.substr(equals + 1));
        if (name && value)
            items.emplace(*name, *value);
    }
    return items;
}

} // namespace

AccountSiteStandIn::AccountSiteStandIn(std::function<std::string(std::string_view)> challengeOf)
    : m_challengeOf(std::move(challengeOf))
{
    m_users["ana@example.com"] = "user-ana";
    m_server.setResponders({}, [this](const RecordedRequest& request) { return answer(request); });
}

std::vector<RecordedRequest> AccountSiteStandIn::requests(std::string_view path) const
{
    std::vector<RecordedRequest> found;
    for (auto& request : m_server.requests()) {
        if (request.path == path)
            found.push_back(request);
    }
    return found;
}

void AccountSiteStandIn::addUser(std::string email, std::string userID)
{
    std::lock_guard lock(m_mutex);
    m_users[std::move(email)] = std::move(userID);
}

std::string AccountSiteStandIn::lastCode() const
{
    std::lock_guard lock(m_mutex);
    return m_lastCode;
}

void AccountSiteStandIn::setAccessLifetime(int seconds)
{
    std::lock_guard lock(m_mutex);
    m_lifetime = seconds;
}

void AccountSiteStandIn::expireRefreshTokens()
{
    std::lock_guard lock(m_mutex);
    m_refreshTokens.clear();
}

std::string AccountSiteStandIn::lastAccessToken() const
{
    std::lock_guard lock(m_mutex);
    return m_lastAccess;
}

std::string AccountSiteStandIn::lastRefreshToken() const
{
    std::lock_guard lock(m_mutex);
    return m_lastRefresh;
}

bool AccountSiteStandIn::isLive(const std::string& accessToken) const
{
    std::lock_guard lock(m_mutex);
    return m_liveAccess.contains(accessToken);
}

void AccountSiteStandIn::setDocumentURLs(std::string appURL, std::string authURL)
{
    std::lock_guard lock(m_mutex);
    m_documentURLs = { std::move(appURL), std::move(authURL) };
}

void AccountSiteStandIn::holdRefreshes()
{
    std::lock_guard lock(m_mutex);
    m_holding = true;
}

void AccountSiteStandIn::releaseRefreshes()
{
    {
        std::lock_guard lock(m_mutex);
        m_holding = false;
    }
    m_released.notify_all();
}

ScriptedReply AccountSiteStandIn::issue(const std::string& userID, const std::string& email)
{
    std::string n = std::to_string(m_next++);
    std::string access = "access-" + n;
    std::string refresh = "refresh-" + n;
    m_liveAccess.insert(access);
    m_refreshTokens[refresh] = Issued { userID, email, access };
    m_lastAccess = access;
    m_lastRefresh = refresh;
    auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    return json(200, JSONValue::object({ { "access_token", access }, { "token_type", "bearer" },
        { "expires_in", m_lifetime }, { "expires_at", now.count() + m_lifetime }, { "refresh_token", refresh },
        { "user", JSONValue::object({ { "id", userID }, { "email", email } }) } }));
}

std::optional<ScriptedReply> AccountSiteStandIn::answer(const RecordedRequest& request)
{
    const std::string& path = request.path;
    if (path == "/api/v1/config" && request.method == "GET") {
        std::lock_guard lock(m_mutex);
        std::string base = baseURL();
        auto urls = m_documentURLs.value_or(std::pair(base, base));
        return json(200, JSONValue::object({ { "version", 1 }, { "appUrl", urls.first }, { "supabaseUrl", urls.second },
            { "supabasePublishableKey", publishableKey }, { "gatewayPath", "api/v1/agent" } }));
    }
    if (path.starts_with("/auth/v1/"))
        return auth(request, path.substr(9));
    if (path == "/desktop/autorizar" && request.method == "GET") {
        auto query = queryOf(request);
        if (query["code_challenge_method"] != "S256" || query["code_challenge"].empty() || query["state"].empty()
            || !query["redirect_uri"].starts_with("http://127.0.0.1:"))
            return json(400, JSONValue::object({ { "error", "invalid_request" } }));
        std::lock_guard lock(m_mutex);
        std::string code = "auth-code-" + std::to_string(m_next++);
        m_authorizations[code] = Grant { query["code_challenge"], query["redirect_uri"], "ana@example.com" };
        ScriptedReply reply;
        reply.status = 302;
        reply.contentType = "text/plain";
        reply.headers = { { "Location",
            query["redirect_uri"] + "?code=" + percentEncode(code) + "&state=" + percentEncode(query["state"]) } };
        return reply;
    }
    if (path == "/api/v1/desktop/token" && request.method == "POST") {
        auto body = bodyOf(request);
        std::lock_guard lock(m_mutex);
        auto found = m_authorizations.find(stringAt(body, "code"));
        if (found == m_authorizations.end())
            return json(400, JSONValue::object({ { "error", "invalid_grant" } }));
        Grant grant = found->second;
        m_authorizations.erase(found); // one use only
        if (m_challengeOf(stringAt(body, "code_verifier")) != grant.challenge
            || stringAt(body, "redirect_uri") != grant.redirectURI)
            return json(400, JSONValue::object({ { "error", "invalid_grant" } }));
        std::string hash = "hash-" + std::to_string(m_next++);
        m_tokenHashes[hash] = grant.email;
        return json(200, JSONValue::object({ { "token_hash", hash }, { "type", "magiclink" } }));
    }
    if ((path == "/api/v1/agent/models" || path == "/api/v1/agent/usage") && request.method == "GET") {
        auto bearer = request.header("Authorization").value_or("");
        if (!bearer.starts_with("Bearer ") || !isLive(bearer.substr(7)))
            return json(401, JSONValue::object({ { "error", "unauthorized" }, { "message", "unauthorized" } }));
        if (path.ends_with("models"))
            return json(200, JSONValue::object({ { "models",
                JSONValue::array({ JSONValue::object({ { "id", "claude-sonnet-5" }, { "label", "Claude Sonnet 5" },
                                       { "provider", "anthropic" }, { "group", "advanced" }, { "free", false } }),
                    JSONValue::object({ { "id", "gpt-6-luna" }, { "label", "GPT-6 Luna" }, { "provider", "openai" },
                        { "group", "fast" }, { "free", false } }) }) },
                { "defaultId", "gpt-6-luna" } }));
        return json(200, JSONValue::object({ { "credits",
            JSONValue::object({ { "used", 955 }, { "limit", 1000 }, { "available", 45 } }) },
            { "renewsOn", "16/01/2027" }, { "unlimited", false } }));
    }
    return std::nullopt;
}

ScriptedReply AccountSiteStandIn::auth(const RecordedRequest& request, const std::string& route)
{
    if (request.header("apikey") != std::string(publishableKey))
        return json(401, JSONValue::object({ { "message", "No API key found in request" } }));
    if (request.method != "POST")
        return authError(405, "method_not_allowed", "method not allowed");
    auto body = bodyOf(request);
    if (route == "otp") {
        std::string email = stringAt(body, "email");
        const JSONValue* create = body ? body->find("create_user") : nullptr;
        if (!create || create->boolValue() != false)
            return authError(400, "validation_failed", "create_user must be false");
        std::lock_guard lock(m_mutex);
        if (!m_users.contains(email))
            return authError(400, "otp_disabled", "Signups not allowed for otp");
        m_lastCode = "4" + std::to_string(10000 + m_next++ % 90000);
        m_codes[email] = m_lastCode;
        return json(200, JSONValue::object({}));
    }
    if (route == "verify") {
        std::string type = stringAt(body, "type");
        std::lock_guard lock(m_mutex);
        if (type == "email") {
            std::string email = stringAt(body, "email");
            auto code = m_codes.find(email);
            if (code == m_codes.end() || code->second != stringAt(body, "token"))
                return authError(403, "otp_expired", "Token has expired or is invalid");
            m_codes.erase(code);
            return issue(m_users[email], email);
        }
        auto hash = m_tokenHashes.find(stringAt(body, "token_hash"));
        if (type != "magiclink" || hash == m_tokenHashes.end())
            return authError(403, "otp_expired", "Email link is invalid or has expired");
        std::string email = hash->second;
        m_tokenHashes.erase(hash);
        return issue(m_users[email], email);
    }
    if (route == "token") {
        if (request.query != "grant_type=refresh_token")
            return authError(400, "validation_failed", "unsupported grant_type");
        std::unique_lock lock(m_mutex);
        m_released.wait(lock, [&] { return !m_holding; });
        auto found = m_refreshTokens.find(stringAt(body, "refresh_token"));
        if (found == m_refreshTokens.end())
            return authError(400, "refresh_token_not_found", "Invalid Refresh Token: Refresh Token Not Found");
        Issued issued = found->second;
        m_refreshTokens.erase(found); // rotated: a used token is refused
        m_liveAccess.erase(issued.accessToken);
        return issue(issued.userID, issued.email);
    }
    if (route == "logout") {
        auto bearer = request.header("Authorization").value_or("");
        std::lock_guard lock(m_mutex);
        std::string access = bearer.starts_with("Bearer ") ? bearer.substr(7) : "";
        if (!m_liveAccess.contains(access))
            return authError(401, "bad_jwt", "invalid JWT");
        m_liveAccess.erase(access);
        std::erase_if(m_refreshTokens, [&](const auto& entry) { return entry.second.accessToken == access; });
        ScriptedReply reply;
        reply.status = 204;
        reply.contentType = "application/json";
        return reply;
    }
    return authError(404, "not_found", "no such route");
}

} // namespace zephra::testing
