#pragma once

#include "ZephraCodeKit/MCP/MCPError.h"
#include "ZephraCodeKit/MCP/MCPTransport.h"
#include "ZephraModelKit/Support/Cancellation.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace zephra {

inline void PrintTo(const JSONValue& value, std::ostream* stream) { *stream << value.serialized(); }

} // namespace zephra

namespace zephra::testing {

// The server's side of an in-memory transport: what the client sent, and
// messages to hand to it.
class FakeWire {
public:
    // Called on the sending thread for each message the client sends; may
    // answer through `deliver`.
    std::function<void(const JSONValue&)> onSend;

    void deliver(JSONValue message)
    {
        std::lock_guard lock(m_mutex);
        m_incoming.push_back(std::move(message));
        m_changed.notify_all();
    }
    void end()
    {
        std::lock_guard lock(m_mutex);
        m_ended = true;
        m_changed.notify_all();
    }
    void failSends(MCPError error)
    {
        std::lock_guard lock(m_mutex);
        m_sendError = std::move(error);
    }
    void setDiagnostics(std::string text)
    {
        std::lock_guard lock(m_mutex);
        m_diagnostics = std::move(text);
    }
    // The message the client sent at `index`, waiting (at most 10 s, which
    // only catches a hang) for it.
    JSONValue sent(std::size_t index)
    {
        std::unique_lock lock(m_mutex);
        if (!m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_sent.size() > index; }))
            throw std::runtime_error("the client sent no message " + std::to_string(index));
        return m_sent[index];
    }
    std::size_t sentCount()
    {
        std::lock_guard lock(m_mutex);
        return m_sent.size();
    }
    int closeCount()
    {
        std::lock_guard lock(m_mutex);
        return m_closeCount;
    }

private:
    friend class FakeTransport;
    std::mutex m_mutex;
    std::condition_variable_any m_changed;
    std::deque<JSONValue> m_incoming;
    std::vector<JSONValue> m_sent;
    bool m_ended = false;
    int m_closeCount = 0;
    std::optional<MCPError> m_sendError;
    std::string m_diagnostics;
};

class FakeTransport final : public MCPTransport {
public:
    explicit FakeTransport(std::shared_ptr<FakeWire> wire)
        : m_wire(std::move(wire))
    {
    }
    static std::pair<std::unique_ptr<MCPTransport>, std::shared_ptr<FakeWire>> make()
    {
        auto wire = std::make_shared<FakeWire>();
        return { std::make_unique<FakeTransport>(wire), wire };
    }

    std::optional<JSONValue> nextMessage(const std::stop_token& token) override
    {
        std::unique_lock lock(m_wire->m_mutex);
        if (!m_wire->m_changed.wait(lock, token, [&] { return !m_wire->m_incoming.empty() || m_wire->m_ended; }))
            throw CancellationError();
        if (m_wire->m_incoming.empty())
            return std::nullopt;
        JSONValue message = std::move(m_wire->m_incoming.front());
        m_wire->m_incoming.pop_front();
        return message;
    }
    void send(const JSONValue& message, const std::stop_token&) override
    {
        std::function<void(const JSONValue&)> onSend;
        {
            std::lock_guard lock(m_wire->m_mutex);
            // Recorded even when it fails, so a test can wait for the attempt.
            m_wire->m_sent.push_back(message);
            m_wire->m_changed.notify_all();
            if (m_wire->m_sendError)
                throw *m_wire->m_sendError;
            onSend = m_wire->onSend;
        }
        if (onSend)
            onSend(message);
    }
    void close() noexcept override
    {
        std::lock_guard lock(m_wire->m_mutex);
        ++m_wire->m_closeCount;
        m_wire->m_ended = true;
        m_wire->m_changed.notify_all();
    }
    std::string diagnostics() const override
    {
        std::lock_guard lock(m_wire->m_mutex);
        return m_wire->m_diagnostics;
    }
    std::int32_t processID() const override { return 0; }

private:
    std::shared_ptr<FakeWire> m_wire;
};

// A gate a test opens once; waiting is bounded so a fault shows as a failure
// instead of a hang.
class Gate {
public:
    void open()
    {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }
    bool wait()
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(30), [&] { return m_open; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = false;
};

inline std::filesystem::path peersFolder() { return std::filesystem::path(ZEPHRA_SOURCE_DIR) / "Tests/Peers"; }

inline std::string scriptedServer() { return (peersFolder() / "scripted_mcp_server.py").string(); }

inline std::string everythingServer()
{
    return (peersFolder() / "node_modules/@modelcontextprotocol/server-everything/dist/index.js").string();
}

// Waits (bounded) until `pid` has been reaped: not even a zombie is left.
inline bool waitUntilReaped(int pid)
{
    for (int i = 0; i < 1000; ++i) {
        if (!std::filesystem::exists("/proc/" + std::to_string(pid)))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

template<typename Body>
MCPError mcpErrorOf(Body&& body)
{
    try {
        body();
    } catch (const MCPError& error) {
        return error;
    }
    throw std::runtime_error("no MCPError was thrown");
}

} // namespace zephra::testing
