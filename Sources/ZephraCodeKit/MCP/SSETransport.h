#pragma once

#include "ZephraCodeKit/MCP/MCPAuthProvider.h"
#include "ZephraCodeKit/MCP/MCPError.h"
#include "ZephraCodeKit/MCP/MCPTransport.h"
#include "ZephraCodeKit/MCP/SSEParser.h"
#include "ZephraModelKit/Support/Channel.h"
#include "ZephraModelKit/Support/HTTPClient.h"
#include "ZephraModelKit/Support/TaskScope.h"

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

namespace zephra {

// A remote server over the older HTTP transport with server-sent events: one
// long-lived GET whose event stream names, in an "endpoint" event, where to
// POST messages, and carries every message of the server. The endpoint must
// lie on the stream's own scheme, host and port, so the credentials never go
// to another server.
class SSETransport final : public MCPTransport {
public:
    SSETransport(URL streamURL, std::map<std::string, std::string> headers, std::shared_ptr<MCPAuthProvider> auth,
        std::shared_ptr<HTTPClient> client);
    ~SSETransport() override;

    // Opens the stream and returns once the endpoint is known. Throws
    // MCPError: `timeout` when no endpoint came within `timeout` seconds,
    // `invalidResponse` for an endpoint that is not a URL or lies elsewhere,
    // `disconnected` when the stream ended first, `closed` after close(), and
    // the errors of the GET; CancellationError when `token` fires.
    void start(double timeout, const std::stop_token& token);

    std::optional<JSONValue> nextMessage(const std::stop_token& token) override;
    void send(const JSONValue& message, const std::stop_token& token) override;
    void close() noexcept override;
    std::string diagnostics() const override { return {}; }
    std::int32_t processID() const override { return 0; }

private:
    using Outcome = std::variant<URL, MCPError>;
    HTTPRequest build(const std::string& method, const URL& target, std::string body, const std::stop_token& token);
    void readStream(HTTPResponse& response);
    void handle(const SSEEvent& event);
    void resolveEndpoint(Outcome outcome);

    const URL m_streamURL;
    const std::map<std::string, std::string> m_headers;
    const std::shared_ptr<MCPAuthProvider> m_auth;
    const std::shared_ptr<HTTPClient> m_client;
    std::pair<ChannelSender<JSONValue>, Channel<JSONValue>> m_stream = Channel<JSONValue>::make();
    std::stop_source m_closing;

    std::mutex m_lock;
    std::condition_variable_any m_changed;
    std::optional<URL> m_endpoint;
    // The first outcome while start() waits.
    bool m_waiting = false;
    std::optional<Outcome> m_outcome;

    TaskScope m_reader;
};

} // namespace zephra
