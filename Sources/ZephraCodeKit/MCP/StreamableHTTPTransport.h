#pragma once

#include "ZephraCodeKit/MCP/MCPAuthProvider.h"
#include "ZephraCodeKit/MCP/MCPTransport.h"
#include "ZephraModelKit/Support/Channel.h"
#include "ZephraModelKit/Support/HTTPClient.h"
#include "ZephraModelKit/Support/TaskScope.h"

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace zephra {

// A remote server over MCP's streamable HTTP: every message is one POST to
// the server's address, answered with JSON, with an event stream (read on a
// thread of the transport's own) or with an empty acknowledgement. The
// session id and protocol version the server chose go back with every later
// request; closing ends the server's session with a DELETE (at most 3 s).
//
// A request whose answer can never carry its response (an event stream that
// ends early, a JSON body without it, a 202 or a body of another type) gets a
// synthesized JSON-RPC error (-32000) at once, so no caller waits for its
// time-out.
class StreamableHTTPTransport final : public MCPTransport {
public:
    StreamableHTTPTransport(URL url, std::map<std::string, std::string> headers,
        std::shared_ptr<MCPAuthProvider> auth, std::shared_ptr<HTTPClient> client);
    ~StreamableHTTPTransport() override;

    std::optional<JSONValue> nextMessage(const std::stop_token& token) override;
    // Throws MCPError (unauthorized, sessionExpired, http, network, closed),
    // the provider's errors, or CancellationError when `token` fires.
    void send(const JSONValue& message, const std::stop_token& token) override;
    void close() noexcept override;
    std::string diagnostics() const override { return {}; }
    std::int32_t processID() const override { return 0; }

private:
    HTTPRequest build(const std::string& method, std::string body, const std::stop_token& token);
    void deliver(std::unique_ptr<HTTPResponse> response, const std::optional<JSONValue>& requestID,
        std::stop_source transfer);
    bool emit(const JSONValue& message, const std::optional<JSONValue>& requestID);
    void pushFailure(const JSONValue& requestID, const std::string& text);
    void readEvents(HTTPResponse& response, const std::optional<JSONValue>& requestID);

    const URL m_url;
    const std::map<std::string, std::string> m_headers;
    const std::shared_ptr<MCPAuthProvider> m_auth;
    const std::shared_ptr<HTTPClient> m_client;
    std::pair<ChannelSender<JSONValue>, Channel<JSONValue>> m_stream = Channel<JSONValue>::make();
    // Fires on close(): ends every transfer still under way.
    std::stop_source m_closing;

    std::mutex m_lock;
    std::optional<std::string> m_sessionID;
    std::optional<std::string> m_protocolVersion;
    std::optional<JSONValue> m_initializeID;
    bool m_closed = false;

    // Readers of event-stream answers; joined before the rest goes.
    TaskScope m_readers;
};

} // namespace zephra
