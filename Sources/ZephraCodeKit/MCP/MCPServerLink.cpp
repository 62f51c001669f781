#include "ZephraCodeKit/MCP/MCPServerLink.h"

#include "ZephraCodeKit/MCP/MCPError.h"
#include "ZephraModelKit/Support/Cancellation.h"

namespace zephra {

namespace {

bool isLostSession(MCPError::Kind kind)
{
    return kind == MCPError::Kind::disconnected || kind == MCPError::Kind::closed
        || kind == MCPError::Kind::sessionExpired;
}

} // namespace

MCPServerLink::MCPServerLink(std::shared_ptr<MCPClient> client, MCPClient::ServerInfo info, int toolCount,
    ConnectFunction connect)
    : m_connect(std::move(connect))
    , m_client(std::move(client))
    , m_state(MCPServerStatus::connected(std::move(info), toolCount))
{
}

MCPServerLink::~MCPServerLink() { close(); }

std::pair<std::uint64_t, std::shared_ptr<MCPClient>> MCPServerLink::current() const
{
    std::lock_guard lock(m_mutex);
    return { m_generation, m_client };
}

std::int32_t MCPServerLink::processID() const { return current().second->processID(); }

std::uint64_t MCPServerLink::generation() const { return current().first; }

MCPClient::ToolResult MCPServerLink::callTool(const std::string& name, const JSONValue& arguments, bool readOnly,
    std::optional<double> timeout, const std::stop_token& token)
{
    auto [generation, client] = current();
    try {
        return client->callTool(name, arguments, timeout, token);
    } catch (const MCPError& error) {
        if (!isLostSession(error.kind()))
            throw;
        reconnect(generation, token);
        // A forgotten session ran nothing; a request that never left ran
        // nothing; a read-only tool may run twice. Anything else may already
        // have done its work, so it is not done again.
        bool mayRetry = readOnly || error.kind() == MCPError::Kind::sessionExpired || !error.requestWasSent();
        if (!mayRetry)
            throw MCPError::interrupted(error.kind() == MCPError::Kind::disconnected ? error.text() : "");
        return current().second->callTool(name, arguments, timeout, token);
    }
}

void MCPServerLink::reconnect(std::uint64_t seen, const std::stop_token& token)
{
    std::shared_ptr<MCPClient> old;
    {
        std::unique_lock lock(m_mutex);
        if (m_isShutDown)
            throw MCPError::closed();
        if (m_generation != seen || m_reconnecting) {
            // Another call is reconnecting for this loss (or already did):
            // wait for it rather than start a second server.
            auto before = m_client;
            if (!m_reconnected.wait(lock, token, [&] { return !m_reconnecting || m_isShutDown; }))
                throw CancellationError();
            if (m_isShutDown)
                throw MCPError::closed();
            // Still the client that was lost: that reconnection failed.
            if (m_client == before && m_lastReconnectError)
                std::rethrow_exception(m_lastReconnectError);
            return;
        }
        ++m_generation;
        m_reconnecting = true;
        m_lastReconnectError = nullptr;
        old = m_client;
    }

    auto finish = [&](std::shared_ptr<MCPClient> replacement, std::exception_ptr error,
                      std::optional<MCPServerStatus> status) {
        std::shared_ptr<MCPClient> discard;
        {
            std::lock_guard lock(m_mutex);
            m_reconnecting = false;
            m_lastReconnectError = error;
            if (replacement && m_isShutDown)
                discard = std::move(replacement); // shut down meanwhile
            else if (replacement)
                m_client = std::move(replacement);
            if (status)
                m_state.write(std::move(*status));
        }
        m_reconnected.notify_all();
        if (discard)
            discard->close();
    };

    old->close();
    std::shared_ptr<MCPClient> fresh;
    try {
        fresh = m_connect(token);
        int toolCount = static_cast<int>(fresh->listTools(token).size());
        auto info = fresh->serverInfo();
        finish(fresh, nullptr, MCPServerStatus::connected(std::move(info), toolCount));
    } catch (const CancellationError&) {
        if (fresh)
            fresh->close();
        finish(nullptr, std::make_exception_ptr(MCPError::closed()), std::nullopt);
        throw;
    } catch (const std::exception& error) {
        if (fresh)
            fresh->close();
        finish(nullptr, std::current_exception(), MCPServerStatus::failed(error.what()));
        throw;
    }
    std::lock_guard lock(m_mutex);
    if (m_isShutDown)
        throw MCPError::closed();
}

void MCPServerLink::close()
{
    std::shared_ptr<MCPClient> client;
    {
        std::lock_guard lock(m_mutex);
        m_isShutDown = true;
        client = m_client;
    }
    m_reconnected.notify_all();
    if (client)
        client->close();
}

} // namespace zephra
