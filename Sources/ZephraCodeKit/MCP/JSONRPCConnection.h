#pragma once

#include "ZephraCodeKit/MCP/MCPTransport.h"
#include "ZephraModelKit/JSONValue.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <thread>

namespace zephra {

// JSON-RPC 2.0 over one MCPTransport: numbers requests, matches responses to
// the callers waiting for them, times requests out, tells the server about
// abandoned requests, answers the server's "ping" and refuses its other
// requests, and turns the end of the transport into an error for every
// caller still waiting.
//
// Any number of requests may wait at once, each on its caller's thread; each
// request's message is written from its caller's thread too, so a slow write
// delays only its own request. One reader thread handles incoming messages in
// arrival order; one timer thread ends requests whose time is up; a third
// thread, started on first need, sends the "notifications/cancelled" of
// abandoned requests so that a cancelling caller never waits for the server.
// All three are joined when the connection is destroyed.
//
// Once closed (by close() or by the end of the transport) a connection stays
// closed: every request fails with MCPError::closed, notifications still go
// to the transport. Destroying a connection closes it and its transport.
class JSONRPCConnection {
public:
    using NotificationHandler = std::function<void(const std::string& method, const std::optional<JSONValue>& params)>;

    // `requestTimeout` (seconds) is the time-out of a request that names none.
    JSONRPCConnection(std::unique_ptr<MCPTransport> transport, double requestTimeout);
    ~JSONRPCConnection();
    JSONRPCConnection(const JSONRPCConnection&) = delete;
    JSONRPCConnection& operator=(const JSONRPCConnection&) = delete;

    // Starts reading; called once, before the first request. Without a
    // handler, server notifications are dropped. The handler runs on the
    // reader thread, inside the handling of the message: it must return
    // quickly.
    void start(NotificationHandler onNotification = {});

    // The transport's diagnostics and process id.
    std::string stderrTail() const;
    std::int32_t processID() const;
    double defaultTimeout() const { return m_defaultTimeout; }

    // The "result" of the response (JSON null when it has none). Throws
    // MCPError: `closed` when the connection is closed (nothing is sent),
    // `timeout`, `rpc` for an error response, `disconnected` when the
    // transport ends; CancellationError when `token` fires. Without params
    // the message has no "params" member.
    JSONValue request(const std::string& method, const std::optional<JSONValue>& params = std::nullopt,
        std::optional<double> timeout = std::nullopt, const std::stop_token& token = {});

    // Sends a notification; never fails.
    void notify(const std::string& method, const std::optional<JSONValue>& params = std::nullopt,
        const std::stop_token& token = {});

    // Fails every waiting request with MCPError::closed and closes the
    // transport. Does nothing when already closed (also when the transport
    // ended by itself).
    void close();
    bool isClosed() const;

private:
    using Clock = std::chrono::steady_clock;

    struct Pending {
        std::condition_variable changed;
        bool done = false;
        // Handed to the transport: the server may have acted on it.
        bool sent = false;
        std::optional<JSONValue> result;
        std::exception_ptr error;
        Clock::time_point deadline;
        // Ends a write still under way once the request has ended.
        std::stop_source sendStop;
    };

    void readMessages(std::stop_token token);
    void expireRequests(std::stop_token token);
    void sendNotifications(std::stop_token token);

    void handle(const JSONValue& message, const std::stop_token& token);
    void handleResponse(const JSONObject& response);
    void deliver(std::int64_t id, const std::shared_ptr<Pending>& entry, const JSONValue& message);
    void cancel(std::int64_t id);
    void fail(std::int64_t id, const std::exception_ptr& error);
    void failAll(const std::exception_ptr& error);
    void enqueueCancelledNotification(std::int64_t id, const char* reason);

    // With m_mutex held.
    std::shared_ptr<Pending> takeLocked(std::int64_t id);
    void completeLocked(Pending& entry, std::optional<JSONValue> result, std::exception_ptr error);

    const std::unique_ptr<MCPTransport> m_transport;
    const double m_defaultTimeout;
    NotificationHandler m_onNotification;

    mutable std::mutex m_mutex;
    std::int64_t m_nextID = 1;
    bool m_closed = false;
    bool m_transportClosed = false;
    bool m_stopping = false;
    std::map<std::int64_t, std::shared_ptr<Pending>> m_pending;
    std::set<std::pair<Clock::time_point, std::int64_t>> m_deadlines;
    // When the timer thread wakes next; a new earlier deadline wakes it.
    Clock::time_point m_timerWake = Clock::time_point::max();
    std::condition_variable m_timerChanged;
    std::deque<JSONValue> m_outgoing;
    std::condition_variable m_outgoingChanged;

    std::jthread m_reader;
    std::jthread m_timer;
    std::jthread m_notifier;
};

} // namespace zephra
