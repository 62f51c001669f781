#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace zephra {

// The error of the whole MCP client. Its description (what()) is English: it
// reaches the model inside tool results and the user inside status lines.
class MCPError : public std::runtime_error {
public:
    enum class Kind {
        rpc,
        disconnected,
        spawnFailed,
        invalidResponse,
        http,
        unauthorized,
        network,
        credentials,
        timeout,
        closed,
        sessionExpired,
        // A call that was not read-only lost its server while it was under
        // way: it may or may not have run, so it is not sent again.
        interrupted,
    };

    static MCPError rpc(std::int64_t code, std::string message);
    static MCPError disconnected(std::string stderrText);
    static MCPError spawnFailed(std::string text);
    static MCPError invalidResponse(std::string text);
    static MCPError http(int status, std::string body);
    static MCPError unauthorized(std::string text);
    static MCPError network(std::string text);
    static MCPError credentials(std::string text);
    static MCPError timeout();
    static MCPError closed();
    static MCPError sessionExpired();
    static MCPError interrupted(std::string stderrText);

    Kind kind() const { return m_kind; }
    // The code of `rpc` and the status of `http`; 0 otherwise.
    std::int64_t code() const { return m_code; }
    // The payload text: the message, stderr tail, body or description text.
    const std::string& text() const { return m_text; }
    const std::string& description() const { return m_description; }

    // True when the request had been handed to the transport before it
    // failed, so the server may have acted on it. Not part of equality.
    bool requestWasSent() const { return m_requestWasSent; }
    MCPError sentRequest() const;

    // Case and payload.
    bool operator==(const MCPError& other) const
    {
        return m_kind == other.m_kind && m_code == other.m_code && m_text == other.m_text;
    }

private:
    MCPError(Kind kind, std::int64_t code, std::string text);
    static std::string describe(Kind kind, std::int64_t code, const std::string& text);

    Kind m_kind;
    std::int64_t m_code = 0;
    std::string m_text;
    std::string m_description;
    bool m_requestWasSent = false;
};

} // namespace zephra
