#pragma once

#include "ZephraModelKit/JSONValue.h"
#include "ZephraModelKit/Support/HTTPClient.h"

#include <cstddef>
#include <map>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace zephra {
class MCPAuthProvider;
}

// What the two HTTP transports share: the making of requests, headers,
// bounded body reads, the error snippet and the splitting of a body into
// messages.
namespace zephra::mcphttp {

// A JSON body or an event-stream event larger than this ends the answer with
// an error: a server cannot make us hold unbounded text.
constexpr std::size_t maxBodyBytes = 32 * 1024 * 1024;
// An answer whose body is dropped (an error status, a 202) is read this far
// at most; the rest is left unread and the transfer dropped.
constexpr std::size_t maxDrainedBytes = 1024 * 1024;
// How much of an error body reaches the error text.
constexpr std::size_t snippetBytes = 400;

// Sets a header, replacing any earlier one of the same name (names compared
// without regard to case).
void setHeader(HTTPHeaders& headers, std::string_view name, std::string value);

// A request with the server's configured headers, then the transport's own
// (`own`, replacing configured ones of the same name), then the Authorization
// header when `auth` has credentials. MCPError::credentials and
// CancellationError pass.
HTTPRequest makeRequest(const URL& target, const std::string& method, double idleTimeout,
    const std::map<std::string, std::string>& configured, const HTTPHeaders& own, MCPAuthProvider* auth,
    std::string body, const std::stop_token& token);

// A JSON object gives itself; an array its object elements in order; any
// other value, and text that is not JSON, nothing. Invalid UTF-8 is read as
// U+FFFD.
std::vector<JSONValue> decodeMessages(std::string_view bytes);

// The whole body; more than `maxBodyBytes` is MCPError::invalidResponse, a
// transport failure MCPError::network. CancellationError passes.
std::string readBody(HTTPResponse& response);
// Reads and drops the body, at most `maxDrainedBytes` of it.
void drain(HTTPResponse& response);
// The first 400 bytes of the body as text, trimmed; empty when reading fails.
// CancellationError passes.
std::string snippet(HTTPResponse& response);

// "host" or "host:port" as the URL states them, for error texts.
std::string hostText(const URL& url);
// The port a URL reaches: the stated one, else the scheme's default.
int effectivePort(const URL& url);

} // namespace zephra::mcphttp
