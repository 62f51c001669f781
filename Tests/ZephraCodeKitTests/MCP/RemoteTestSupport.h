#pragma once

#include "MCPTestSupport.h"
#include "Peers/ChildProcess.h"
#include "Peers/LoopbackSockets.h"
#include "ZephraCodeKit/MCP/MCPAuthProvider.h"
#include "ZephraCodeKit/Tooling/ToolOutput.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zephra::testing {

// True once something accepts connections on 127.0.0.1:`port`; waits at most
// `seconds` (a bound that only catches a peer that never starts).
inline bool waitForLoopbackPort(int port, double seconds = 30)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bool open = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
        ::close(fd);
        if (open)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

inline std::string peerModule(const std::string& relative)
{
    return (peersFolder() / "node_modules" / relative).string();
}

// The next message, failing the test (by a CancellationError) instead of
// hanging when none comes within the bound.
inline std::optional<JSONValue> nextWithin(MCPTransport& transport, double seconds = 10)
{
    std::stop_source stop;
    std::jthread timer([&stop, seconds](std::stop_token own) {
        std::mutex mutex;
        std::condition_variable_any wake;
        std::unique_lock lock(mutex);
        wake.wait_for(lock, own, std::chrono::duration<double>(seconds), [] { return false; });
        stop.request_stop();
    });
    return transport.nextMessage(stop.get_token());
}

// A Node peer that listens on loopback ports only, stopped and reaped when
// the object goes away.
class NodePeer {
public:
    NodePeer(const std::string& script, std::vector<std::string> arguments, std::vector<std::string> environment,
        std::vector<int> ports)
    {
        arguments.insert(arguments.begin(), { "-r", (peersFolder() / "loopback_only.cjs").string(), script });
        m_process = std::make_unique<ChildProcess>("node", std::move(arguments), std::move(environment));
        for (int port : ports) {
            if (!waitForLoopbackPort(port))
                throw std::runtime_error("the peer did not listen on port " + std::to_string(port) + ":\n"
                    + m_process->output());
        }
    }
    std::string output() const { return m_process->output(); }
    void stop() { m_process->stop(); }

private:
    std::unique_ptr<ChildProcess> m_process;
};

// A provider that hands out a header and renews on request, counting calls.
class ScriptedAuthProvider final : public MCPAuthProvider {
public:
    std::optional<std::string> authorizationHeader(const std::stop_token&) override
    {
        std::lock_guard lock(m_mutex);
        return m_header;
    }
    bool handleUnauthorized(const std::optional<std::string>& challenge, const std::stop_token&) override
    {
        std::lock_guard lock(m_mutex);
        ++m_renewals;
        m_challenges.push_back(challenge.value_or("<none>"));
        if (!m_renews)
            return false;
        m_header = "Bearer renewed";
        return true;
    }
    void set(std::optional<std::string> header, bool renews)
    {
        std::lock_guard lock(m_mutex);
        m_header = std::move(header);
        m_renews = renews;
    }
    int renewals()
    {
        std::lock_guard lock(m_mutex);
        return m_renewals;
    }
    std::vector<std::string> challenges()
    {
        std::lock_guard lock(m_mutex);
        return m_challenges;
    }

private:
    std::mutex m_mutex;
    std::optional<std::string> m_header = "Bearer first";
    bool m_renews = true;
    int m_renewals = 0;
    std::vector<std::string> m_challenges;
};

} // namespace zephra::testing

namespace zephra {

inline void PrintTo(const MCPError& error, std::ostream* stream) { *stream << error.description(); }
inline void PrintTo(const ToolOutput& output, std::ostream* stream)
{
    *stream << (output.isError ? "error: " : "") << output.text;
}

} // namespace zephra
