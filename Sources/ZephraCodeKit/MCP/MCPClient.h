#pragma once

#include "ZephraCodeKit/MCP/JSONRPCConnection.h"
#include "ZephraModelKit/JSONValue.h"

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace zephra {

// The client side of the Model Context Protocol for one server: the
// "initialize" handshake, the server's tools listed page by page, and tool
// calls whose results become plain text. A client exists only connected;
// it never reconnects (its owner makes a new one). Its operations may run on
// several threads at once. Destroying a client closes it.
class MCPClient {
public:
    struct ServerInfo {
        std::string name = "unknown";
        std::string version;
        std::string protocolVersion = "2025-06-18";
        std::optional<std::string> instructions;
        bool supportsTools = false;
        bool supportsResources = false;
        bool supportsPrompts = false;
        bool operator==(const ServerInfo&) const = default;

        static ServerInfo fromInitializeResult(const JSONValue& result);
    };

    struct Tool {
        std::string name;
        std::string description;
        JSONValue inputSchema;
        bool readOnly = false;
        bool operator==(const Tool&) const = default;
    };

    struct ToolResult {
        std::string text;
        bool isError = false;
        bool operator==(const ToolResult&) const = default;

        // The "tools/call" result as text: content items one per line, images
        // and other media as placeholders.
        static ToolResult fromCallResult(const JSONValue& result);
    };

    static constexpr const char* protocolVersion = "2025-06-18";
    // At most this many pages of "tools/list" are asked for.
    static constexpr std::size_t maxToolPages = 100;

    // Performs the handshake over the transport; `requestTimeout` (seconds)
    // is the default time-out of every request ("initialize" waits at least
    // 30 s). A failed handshake closes the transport and throws its error.
    static std::shared_ptr<MCPClient> connect(std::unique_ptr<MCPTransport> transport, double requestTimeout,
        const std::stop_token& token = {});

    // Starts a local server with this process's environment and
    // `environment` over it (PATH widened) and connects to it. Throws
    // MCPError::spawnFailed when the process cannot be started.
    static std::shared_ptr<MCPClient> connectStdio(const std::string& command, const std::vector<std::string>& arguments,
        const std::map<std::string, std::string>& environment, const std::filesystem::path& workingDirectory,
        double requestTimeout, const std::stop_token& token = {});

    const ServerInfo& serverInfo() const { return m_serverInfo; }
    std::int32_t processID() const { return m_connection->processID(); }
    std::string stderrTail() const { return m_connection->stderrTail(); }

    // Every tool of the server in the order received; throws the error of
    // the first page request that fails.
    std::vector<Tool> listTools(const std::stop_token& token = {});
    // `timeout` in seconds; absent: the connection's default.
    ToolResult callTool(const std::string& name, const JSONValue& arguments, std::optional<double> timeout = std::nullopt,
        const std::stop_token& token = {});

    // Fails the requests still waiting with MCPError::closed and ends the
    // transport (a local server's process); later calls fail with `closed`.
    void close();

    // The connection, for requests the client does not offer itself.
    JSONRPCConnection& connection() { return *m_connection; }

private:
    MCPClient(std::unique_ptr<JSONRPCConnection> connection, ServerInfo serverInfo);

    std::unique_ptr<JSONRPCConnection> m_connection;
    ServerInfo m_serverInfo;
};

} // namespace zephra
