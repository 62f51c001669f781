#pragma once

#include "ZephraModelKit/JSONValue.h"

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>

namespace zephra {

// Carries the JSON-RPC messages of one MCP connection: a local server's
// standard input and output, or a remote server over HTTP. One transport per
// connection attempt; a reconnection makes a new one.
//
// `nextMessage` is called by one reader at a time; `send` may be called from
// several threads at once and must deliver each message whole; `close`,
// `diagnostics` and `processID` may be called from any thread at any time.
class MCPTransport {
public:
    virtual ~MCPTransport() = default;

    // The next message from the server (always a JSON object), in arrival
    // order; absent once the transport has ended (the server went away, its
    // stream ended, or close() was called). Throws MCPError when the
    // transport gave up on a server that broke its protocol (it has then
    // ended that server's connection); throws CancellationError when `token`
    // fires while waiting.
    virtual std::optional<JSONValue> nextMessage(const std::stop_token& token) = 0;

    // Delivers one message. A broken link is MCPError::disconnected; other
    // MCPErrors may come. When `token` fires first, throws CancellationError.
    // Returns once the message is handed over, never waiting for an answer.
    virtual void send(const JSONValue& message, const std::stop_token& token) = 0;

    // Ends the connection and releases what the transport holds; the
    // message stream then ends. Returns without waiting for a server.
    virtual void close() noexcept = 0;

    // Explains a lost connection: the end of a local server's standard
    // error; empty for the HTTP transports.
    virtual std::string diagnostics() const = 0;

    // The local server's process id; 0 without a process.
    virtual std::int32_t processID() const = 0;
};

} // namespace zephra
