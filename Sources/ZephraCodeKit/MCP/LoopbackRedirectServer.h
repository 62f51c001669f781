#pragma once

#include "ZephraModelKit/Support/FileDescriptor.h"
#include "ZephraModelKit/Support/TaskScope.h"
#include "ZephraModelKit/Support/URL.h"
#include "ZephraModelKit/Support/WakeSignal.h"

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <variant>

namespace zephra {

// A TCP socket on 127.0.0.1, owned: closed when the value goes away.
class LoopbackSocket {
public:
    class SocketError : public std::exception {
    public:
        SocketError(std::string call, int error);
        const std::string& call() const { return m_call; }
        int error() const { return m_error; }
        const char* what() const noexcept override { return m_description.c_str(); }

    private:
        std::string m_call;
        int m_error;
        std::string m_description;
    };

    // Listens on 127.0.0.1:`port` (0: a free port), close-on-exec, backlog 16.
    static LoopbackSocket listen(std::uint16_t port);

    explicit LoopbackSocket(int handle = -1)
        : m_handle(handle)
    {
    }

    int handle() const { return m_handle.get(); }
    // The port the socket is bound to; 0 when it cannot be read.
    std::uint16_t boundPort() const;
    // Writes every byte or stops silently at the first failure (never SIGPIPE).
    void send(std::string_view bytes) const;

private:
    FileDescriptor m_handle;
};

// The tiny HTTP server that receives a sign-in's browser redirect on
// "http://127.0.0.1:<port>/callback": it answers with a short page and hands
// the callback URL (the redirect URI with the request's query) to the one
// waiter. Only the first outcome counts.
//
// Bounded: at most `maxConcurrentConnections` connections are served at once
// (others are closed unanswered), `maxConnections` in all, each request
// read up to `maxRequestBytes` within 10 s. Its threads (the accept loop and
// one per connection) belong to the server and are joined by stop() and the
// destructor; a wake-up descriptor ends every wait at once.
class LoopbackRedirectServer {
public:
    static constexpr std::size_t maxRequestBytes = 16384;
    static constexpr int maxConcurrentConnections = 8;
    static constexpr int maxConnections = 64;

    // Listens on the preferred port when it lies in 1…65535 and is free, else
    // on a port the system chooses. Throws LoopbackSocket::SocketError when
    // no port can be had.
    static std::unique_ptr<LoopbackRedirectServer> start(std::optional<std::int64_t> preferredPort);
    ~LoopbackRedirectServer();
    LoopbackRedirectServer(const LoopbackRedirectServer&) = delete;
    LoopbackRedirectServer& operator=(const LoopbackRedirectServer&) = delete;

    const URL& redirectURI() const { return m_redirectURI; }

    // The callback URL; throws MCPOAuthError::timedOut after `timeout`
    // seconds, MCPOAuthError::cancelled once stopped, CancellationError when
    // `token` fires.
    URL waitForCallback(double timeout, const std::stop_token& token = {});

    // Stops listening, closes open connections unanswered, fails a waiter
    // with `cancelled` and joins the server's threads.
    void stop();

    // The HTML page the browser gets, title and message as given.
    static std::string page(const std::string& title, const std::string& message);

private:
    LoopbackRedirectServer(LoopbackSocket listener, URL redirectURI);
    void acceptLoop();
    void handle(LoopbackSocket connection);
    void respond(const std::string& request, const LoopbackSocket& connection);
    void finish(std::variant<URL, std::exception_ptr> outcome);

    LoopbackSocket m_listener;
    const URL m_redirectURI;
    WakeSignal m_wake; // readable once stopped

    std::mutex m_lock;
    std::condition_variable_any m_changed;
    std::optional<std::variant<URL, std::exception_ptr>> m_result;
    bool m_stopped = false;
    int m_active = 0;
    int m_served = 0;

    TaskScope m_threads;
};

} // namespace zephra
