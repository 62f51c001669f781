#pragma once

#include "ZephraCodeKit/MCP/MCPOAuthError.h"
#include "ZephraModelKit/Support/HTTPClient.h"
#include "ZephraModelKit/Support/URL.h"

#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace zephra {

// Discovery of a remote server's sign-in: the protected-resource metadata of
// the MCP server, then the metadata of its authorization server. Stateless;
// every operation may run at the same time as any other. Metadata requests
// are plain GETs (15 s each), one candidate at a time.
namespace MCPOAuthDiscovery {

struct ProtectedResource {
    std::vector<URL> authorizationServers; // never empty
    std::optional<URL> resource;
    std::vector<std::string> scopesSupported;
    bool operator==(const ProtectedResource&) const = default;
};

struct AuthorizationServer {
    URL issuer; // the issuer asked for
    URL authorizationEndpoint;
    URL tokenEndpoint;
    std::optional<URL> registrationEndpoint;
    std::vector<std::string> scopesSupported;
    bool operator==(const AuthorizationServer&) const = default;
};

// True for "https", and for "http" to this computer (localhost, 127.0.0.1,
// ::1), where nothing travels over a network.
bool isSecure(const URL& url);

// The value of parameter `name` of a Bearer challenge (the whole
// WWW-Authenticate value must begin with "bearer", any case); quoted values
// are taken up to the next double quote, others up to a blank or comma.
std::optional<std::string> parameter(std::string_view name, const std::optional<std::string>& challenge);

// "scheme://host[:port]" (the port only when the URL states one).
std::optional<std::string> origin(const URL& url);

// The challenge's "resource_metadata" URL, when it parses and is secure.
std::optional<URL> resourceMetadataURL(const std::optional<std::string>& challenge);

// The first candidate document (the challenge's URL, then the well-known
// places below the server's path and at its root) that names an
// authorization server; absent when none does. Never fails.
std::optional<ProtectedResource> protectedResource(const URL& serverURL, const std::optional<std::string>& challenge,
    HTTPClient& client, const std::stop_token& token = {});

// Whether a protected-resource document may speak for the server at
// `serverURL`: its "resource" names the same origin and a path that is the
// server's path or one of its parents. A document without "resource" is
// taken as the server's own (it came from the server's challenge or its
// well-known place).
bool resourceMatches(const ProtectedResource& resource, const URL& serverURL);

// The authorization server's endpoints, checked (issuer, secure endpoints,
// S256), or the fixed defaults below the issuer's origin when no document is
// found. Throws MCPOAuthError (insecureEndpoint, issuerMismatch,
// pkceUnsupported, discoveryFailed).
AuthorizationServer authorizationServer(const URL& issuer, HTTPClient& client, const std::stop_token& token = {});

} // namespace MCPOAuthDiscovery

} // namespace zephra
