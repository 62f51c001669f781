#pragma once

#include "ZephraCodeKit/MCP/MCPClient.h"
#include "ZephraCodeKit/MCP/MCPServerStatus.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

namespace zephra {

// The long-lived handle of one connected server: its current client, its
// live status, and the reconnection after a lost connection.
//
// Calls run at the same time on the current client. A call that finds the
// connection lost reconnects once per loss (the generation tells which loss
// a caller saw) and then retries by these rules: a read-only tool, a request
// that never reached the server, or a server that forgot the session is
// called once more on the new connection; any other call is not, since it
// may already have had its effect. Reconnections never overlap: a call that
// finds one running waits for it and goes on with its outcome, so there is
// never a second client or a second server process.
class MCPServerLink {
public:
    // Makes a fresh connection to the same server with the same settings.
    using ConnectFunction = std::function<std::shared_ptr<MCPClient>(const std::stop_token&)>;

    // The live status, readable from any thread without waiting for a call.
    class StatusBox {
    public:
        explicit StatusBox(MCPServerStatus status)
            : m_stored(std::move(status))
        {
        }
        MCPServerStatus read() const
        {
            std::lock_guard lock(m_lock);
            return m_stored;
        }
        void write(MCPServerStatus status)
        {
            std::lock_guard lock(m_lock);
            m_stored = std::move(status);
        }

    private:
        mutable std::mutex m_lock;
        MCPServerStatus m_stored;
    };

    MCPServerLink(std::shared_ptr<MCPClient> client, MCPClient::ServerInfo info, int toolCount, ConnectFunction connect);
    // Closes the current client.
    ~MCPServerLink();
    MCPServerLink(const MCPServerLink&) = delete;
    MCPServerLink& operator=(const MCPServerLink&) = delete;

    MCPServerStatus status() const { return m_state.read(); }
    // The current client's server process; 0 for a remote server.
    std::int32_t processID() const;
    // Counts reconnection attempts.
    std::uint64_t generation() const;

    // `name` is the tool's name on the server; `timeout` in seconds. Throws
    // MCPError (`closed` once the link is shut down) or CancellationError.
    MCPClient::ToolResult callTool(const std::string& name, const JSONValue& arguments, bool readOnly,
        std::optional<double> timeout, const std::stop_token& token = {});

    // Shuts the link down for good and closes its client.
    void close();

private:
    std::pair<std::uint64_t, std::shared_ptr<MCPClient>> current() const;
    void reconnect(std::uint64_t seen, const std::stop_token& token);

    const ConnectFunction m_connect;
    mutable std::mutex m_mutex;
    std::condition_variable_any m_reconnected;
    std::shared_ptr<MCPClient> m_client;
    std::uint64_t m_generation = 0;
    bool m_isShutDown = false;
    bool m_reconnecting = false;
    // How the last reconnection ended, for the calls that waited for it.
    std::exception_ptr m_lastReconnectError;
    StatusBox m_state;
};

} // namespace zephra
