#include "ZephraCodeKit/MCP/MCPOAuthDiscovery.h"

#include "ZephraModelKit/JSONValue.h"
#include "ZephraModelKit/Support/Cancellation.h"
#include "ZephraModelKit/Support/UTF8.h"

#include <algorithm>

namespace zephra {

namespace {

constexpr double metadataTimeout = 15;
// A metadata document is small; anything larger is not one.
constexpr std::size_t maxDocumentBytes = 1024 * 1024;

bool isWordCharacter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

char asciiLower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

// The document at `url` when it answers 200 with a JSON object; anything else
// (a failure, another status, other content) moves on to the next candidate.
std::optional<JSONValue> fetchDocument(const URL& url, HTTPClient& client, const std::stop_token& token)
{
    HTTPRequest request(url, "GET");
    request.headers = { { "Accept", "application/json" } };
    request.idleTimeout = metadataTimeout;
    request.connectTimeout = metadataTimeout;
    request.totalTimeout = metadataTimeout;
    try {
        auto response = client.send(request, token);
        if (response->status() != 200)
            return std::nullopt;
        std::string body = response->readAll(maxDocumentBytes);
        if (body.size() > maxDocumentBytes)
            return std::nullopt;
        auto value = JSONValue::parse(utf8::decodeLossy(body));
        if (!value.asObject())
            return std::nullopt;
        return value;
    } catch (const CancellationError&) {
        throw;
    } catch (...) {
        return std::nullopt;
    }
}

std::vector<std::string> strings(const JSONValue& document, std::string_view key)
{
    std::vector<std::string> values;
    if (const auto* member = document.find(key); member && member->asArray()) {
        for (const auto& element : *member->asArray()) {
            if (const auto* text = element.asString())
                values.push_back(*text);
        }
    }
    return values;
}

std::string withoutTrailingSlash(std::string text)
{
    if (text.ends_with('/'))
        text.pop_back();
    return text;
}

// The path as a prefix for well-known places: empty for "/".
std::string pathSuffix(const URL& url)
{
    std::string path = url.path();
    if (path == "/")
        return {};
    return withoutTrailingSlash(path);
}

} // namespace

bool MCPOAuthDiscovery::isSecure(const URL& url)
{
    return url.isSecureOrLoopback();
}

std::optional<std::string> MCPOAuthDiscovery::parameter(std::string_view name,
    const std::optional<std::string>& challenge)
{
    if (!challenge || name.empty())
        return std::nullopt;
    const std::string& header = *challenge;
    // The challenge's grammar is ASCII: names compare byte for byte, ignoring
    // ASCII case only, so every offset found is an offset into the header.
    auto sameLetters = [](std::string_view a, std::string_view b) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end(),
            [](char x, char y) { return asciiLower(x) == asciiLower(y); });
    };
    if (header.size() < 6 || !sameLetters(std::string_view(header).substr(0, 6), "bearer"))
        return std::nullopt;
    for (std::size_t start = 0; start + name.size() <= header.size(); ++start) {
        if (!sameLetters(std::string_view(header).substr(start, name.size()), name))
            continue;
        if (start > 0 && isWordCharacter(header[start - 1]) && isWordCharacter(header[start]))
            continue;
        std::size_t position = start + name.size();
        while (position < header.size() && isBlank(header[position]))
            ++position;
        if (position >= header.size() || header[position] != '=')
            continue;
        ++position;
        while (position < header.size() && isBlank(header[position]))
            ++position;
        if (position < header.size() && header[position] == '"') {
            auto close = header.find('"', position + 1);
            if (close != std::string::npos)
                return header.substr(position + 1, close - position - 1);
            // An unclosed quote is no quoted value; it may still be a bare one.
        }
        std::size_t end = position;
        while (end < header.size() && !isBlank(header[end]) && header[end] != ',')
            ++end;
        if (end > position)
            return header.substr(position, end - position);
    }
    return std::nullopt;
}

std::optional<std::string> MCPOAuthDiscovery::origin(const URL& url)
{
    auto scheme = url.scheme();
    auto host = url.host();
    if (scheme.empty() || !host)
        return std::nullopt;
    // The host as the parser reports it is decoded ("a%2541" gives "a%41"):
    // glued back as it is, it would name another host ("aA"). Encoded, it
    // parses back to itself; an IPv6 literal is kept as the parser checked it.
    std::string text = scheme + "://" + (host->starts_with('[') ? *host : percentEncode(*host));
    if (auto port = url.port())
        text += ":" + std::to_string(*port);
    return text;
}

std::optional<URL> MCPOAuthDiscovery::resourceMetadataURL(const std::optional<std::string>& challenge)
{
    auto value = parameter("resource_metadata", challenge);
    if (!value)
        return std::nullopt;
    auto url = URL::parse(*value);
    if (!url || !isSecure(*url))
        return std::nullopt;
    return url;
}

std::optional<MCPOAuthDiscovery::ProtectedResource> MCPOAuthDiscovery::protectedResource(const URL& serverURL,
    const std::optional<std::string>& challenge, HTTPClient& client, const std::stop_token& token)
{
    std::vector<URL> candidates;
    if (auto fromChallenge = resourceMetadataURL(challenge))
        candidates.push_back(*fromChallenge);
    if (auto base = origin(serverURL)) {
        std::string suffix = pathSuffix(serverURL);
        if (!suffix.empty()) {
            if (auto url = URL::parse(*base + "/.well-known/oauth-protected-resource" + suffix))
                candidates.push_back(*url);
        }
        if (auto url = URL::parse(*base + "/.well-known/oauth-protected-resource"))
            candidates.push_back(*url);
    }
    for (const auto& candidate : candidates) {
        auto document = fetchDocument(candidate, client, token);
        if (!document)
            continue;
        ProtectedResource resource;
        for (const auto& text : strings(*document, "authorization_servers")) {
            if (auto url = URL::parse(text))
                resource.authorizationServers.push_back(*url);
        }
        if (resource.authorizationServers.empty())
            continue;
        if (const auto* member = document->find("resource"); member && member->asString())
            resource.resource = URL::parse(*member->asString());
        resource.scopesSupported = strings(*document, "scopes_supported");
        return resource;
    }
    return std::nullopt;
}

bool MCPOAuthDiscovery::resourceMatches(const ProtectedResource& resource, const URL& serverURL)
{
    if (!resource.resource)
        return true;
    const URL& named = *resource.resource;
    if (named.scheme() != serverURL.scheme() || named.host() != serverURL.host())
        return false;
    auto port = [](const URL& url) { return url.port().value_or(url.scheme() == "https" ? 443 : 80); };
    if (port(named) != port(serverURL))
        return false;
    std::string allowed = withoutTrailingSlash(named.path());
    std::string path = withoutTrailingSlash(serverURL.path());
    return path == allowed || path.starts_with(allowed + "/");
}

MCPOAuthDiscovery::AuthorizationServer MCPOAuthDiscovery::authorizationServer(const URL& issuer, HTTPClient& client,
    const std::stop_token& token)
{
    auto base = origin(issuer);
    if (!isSecure(issuer) || !base)
        throw MCPOAuthError::insecureEndpoint(issuer.text());
    std::string issuerPath = pathSuffix(issuer);
    std::vector<URL> candidates;
    for (const auto& text : { *base + "/.well-known/oauth-authorization-server" + issuerPath,
             *base + "/.well-known/openid-configuration" + issuerPath,
             withoutTrailingSlash(issuer.text()) + "/.well-known/openid-configuration" }) {
        if (auto url = URL::parse(text))
            candidates.push_back(*url);
    }
    for (const auto& candidate : candidates) {
        auto document = fetchDocument(candidate, client, token);
        if (!document)
            continue;
        const auto* authorization = document->find("authorization_endpoint");
        const auto* tokenEndpoint = document->find("token_endpoint");
        if (!authorization || !authorization->asString() || !tokenEndpoint || !tokenEndpoint->asString())
            continue;
        // A text our parser refuses (a relative reference, for one) cannot be
        // a secure endpoint.
        auto authorizationURL = URL::parse(*authorization->asString());
        auto tokenURL = URL::parse(*tokenEndpoint->asString());
        if (const auto* named = document->find("issuer"); named && named->asString()) {
            if (withoutTrailingSlash(*named->asString()) != withoutTrailingSlash(issuer.text()))
                throw MCPOAuthError::issuerMismatch(issuer.text(), *named->asString());
        }
        std::optional<URL> registration;
        if (const auto* member = document->find("registration_endpoint"); member && member->asString())
            registration = URL::parse(*member->asString());
        if (!authorizationURL || !isSecure(*authorizationURL))
            throw MCPOAuthError::insecureEndpoint(*authorization->asString());
        if (!tokenURL || !isSecure(*tokenURL))
            throw MCPOAuthError::insecureEndpoint(*tokenEndpoint->asString());
        if (registration && !isSecure(*registration))
            throw MCPOAuthError::insecureEndpoint(registration->text());
        if (const auto* methods = document->find("code_challenge_methods_supported"); methods && methods->asArray()) {
            auto offered = strings(*document, "code_challenge_methods_supported");
            if (std::find(offered.begin(), offered.end(), std::string("S256")) == offered.end())
                throw MCPOAuthError::pkceUnsupported();
        }
        return { issuer, *authorizationURL, *tokenURL, registration, strings(*document, "scopes_supported") };
    }
    auto authorization = URL::parse(*base + "/authorize");
    auto tokenURL = URL::parse(*base + "/token");
    auto registration = URL::parse(*base + "/register");
    if (!authorization || !tokenURL || !registration)
        throw MCPOAuthError::discoveryFailed(issuer.text());
    return { issuer, *authorization, *tokenURL, *registration, {} };
}

} // namespace zephra
