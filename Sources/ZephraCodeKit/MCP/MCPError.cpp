#include "ZephraCodeKit/MCP/MCPError.h"

namespace zephra {

MCPError::MCPError(Kind kind, std::int64_t code, std::string text)
    : std::runtime_error(describe(kind, code, text))
    , m_kind(kind)
    , m_code(code)
    , m_text(std::move(text))
    , m_description(std::runtime_error::what())
{
}

std::string MCPError::describe(Kind kind, std::int64_t code, const std::string& text)
{
    auto withTail = [&](std::string head) { return text.empty() ? head : head + ": " + text; };
    switch (kind) {
    case Kind::rpc:
        return "MCP error " + std::to_string(code) + ": " + text;
    case Kind::disconnected:
        return withTail("MCP server disconnected");
    case Kind::spawnFailed:
        return text;
    case Kind::invalidResponse:
        return "invalid MCP response: " + text;
    case Kind::http:
        return withTail("HTTP " + std::to_string(code));
    case Kind::unauthorized:
        return text.empty() ? "the server requires authentication" : text;
    case Kind::network:
        return "network error: " + text;
    case Kind::credentials:
        return "could not use the saved sign-in: " + text;
    case Kind::timeout:
        return "MCP request timed out";
    case Kind::closed:
        return "MCP connection is closed";
    case Kind::sessionExpired:
        return "the server no longer knows this session (it expired or the server restarted); reconnect";
    case Kind::interrupted:
        return withTail("MCP server disconnected during the call; the tool may or may not have run, so it was not "
                        "called again");
    }
    return text;
}

MCPError MCPError::rpc(std::int64_t code, std::string message) { return MCPError(Kind::rpc, code, std::move(message)); }
MCPError MCPError::disconnected(std::string stderrText) { return MCPError(Kind::disconnected, 0, std::move(stderrText)); }
MCPError MCPError::spawnFailed(std::string text) { return MCPError(Kind::spawnFailed, 0, std::move(text)); }
MCPError MCPError::invalidResponse(std::string text) { return MCPError(Kind::invalidResponse, 0, std::move(text)); }
MCPError MCPError::http(int status, std::string body) { return MCPError(Kind::http, status, std::move(body)); }
MCPError MCPError::unauthorized(std::string text) { return MCPError(Kind::unauthorized, 0, std::move(text)); }
MCPError MCPError::network(std::string text) { return MCPError(Kind::network, 0, std::move(text)); }
MCPError MCPError::credentials(std::string text) { return MCPError(Kind::credentials, 0, std::move(text)); }
MCPError MCPError::timeout() { return MCPError(Kind::timeout, 0, {}); }
MCPError MCPError::closed() { return MCPError(Kind::closed, 0, {}); }
MCPError MCPError::sessionExpired() { return MCPError(Kind::sessionExpired, 0, {}); }
MCPError MCPError::interrupted(std::string stderrText) { return MCPError(Kind::interrupted, 0, std::move(stderrText)); }

MCPError MCPError::sentRequest() const
{
    MCPError copy = *this;
    copy.m_requestWasSent = true;
    return copy;
}

} // namespace zephra
