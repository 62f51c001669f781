#include "ZephraCodeKit/MCP/JSONRPCConnection.h"

#include "ZephraCodeKit/MCP/MCPError.h"
#include "ZephraCodeKit/MCP/MCPOAuthError.h"
#include "ZephraModelKit/Support/Cancellation.h"

#include <cmath>

namespace zephra {

namespace {

// Far enough to mean "never", near enough not to overflow the clock.
constexpr double longestTimeout = 100.0 * 365 * 24 * 3600;

JSONValue message(std::optional<std::int64_t> id, const std::string& method, const std::optional<JSONValue>& params)
{
    JSONObject object;
    object.set("jsonrpc", "2.0");
    if (id)
        object.set("id", *id);
    object.set("method", method);
    if (params)
        object.set("params", *params);
    return JSONValue(std::move(object));
}

std::exception_ptr rpcError(const JSONValue& error)
{
    std::int64_t code = -1;
    std::string text = "unknown error";
    if (const JSONObject* object = error.asObject()) {
        if (const JSONValue* value = object->find("code"))
            code = value->intValue().value_or(-1);
        if (const JSONValue* value = object->find("message"); value && value->asString())
            text = *value->asString();
    }
    return std::make_exception_ptr(MCPError::rpc(code, std::move(text)));
}

// The caller of a request that was handed over learns so from the error.
std::exception_ptr markedSent(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const MCPError& mcpError) {
        return std::make_exception_ptr(mcpError.sentRequest());
    } catch (...) {
        return error;
    }
}

} // namespace

JSONRPCConnection::JSONRPCConnection(std::unique_ptr<MCPTransport> transport, double requestTimeout)
    : m_transport(std::move(transport))
    , m_defaultTimeout(requestTimeout)
{
}

JSONRPCConnection::~JSONRPCConnection()
{
    close();
    bool closeTransport;
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        closeTransport = !m_transportClosed;
        m_transportClosed = true;
    }
    m_timerChanged.notify_all();
    m_outgoingChanged.notify_all();
    // The transport ended by itself; still release what it holds.
    if (closeTransport)
        m_transport->close();
    for (auto* thread : { &m_reader, &m_timer, &m_notifier }) {
        thread->request_stop();
        if (thread->joinable())
            thread->join();
    }
}

void JSONRPCConnection::start(NotificationHandler onNotification)
{
    m_onNotification = std::move(onNotification);
    m_reader = std::jthread([this](std::stop_token token) { readMessages(std::move(token)); });
    m_timer = std::jthread([this](std::stop_token token) { expireRequests(std::move(token)); });
}

std::string JSONRPCConnection::stderrTail() const { return m_transport->diagnostics(); }

std::int32_t JSONRPCConnection::processID() const { return m_transport->processID(); }

bool JSONRPCConnection::isClosed() const
{
    std::lock_guard lock(m_mutex);
    return m_closed;
}

JSONValue JSONRPCConnection::request(const std::string& method, const std::optional<JSONValue>& params,
    std::optional<double> timeout, const std::stop_token& token)
{
    auto entry = std::make_shared<Pending>();
    std::int64_t id;
    {
        std::lock_guard lock(m_mutex);
        if (m_closed)
            throw MCPError::closed();
        id = m_nextID++;
        double seconds = timeout.value_or(m_defaultTimeout);
        if (!(seconds >= 0))
            seconds = 0;
        if (seconds < longestTimeout) {
            auto nanoseconds = static_cast<std::int64_t>(seconds * 1e9);
            entry->deadline = Clock::now() + std::chrono::nanoseconds(nanoseconds);
            m_deadlines.emplace(entry->deadline, id);
            if (entry->deadline < m_timerWake)
                m_timerChanged.notify_one();
        } else {
            entry->deadline = Clock::time_point::max();
        }
        m_pending.emplace(id, entry);
    }

    // Runs at once when the caller is already cancelled: then nothing is sent.
    std::stop_callback onCancel(token, [this, id] { cancel(id); });
    bool send;
    {
        std::lock_guard lock(m_mutex);
        send = !entry->done;
        entry->sent = send;
    }
    if (send)
        deliver(id, entry, message(id, method, params));

    std::unique_lock lock(m_mutex);
    entry->changed.wait(lock, [&] { return entry->done; });
    lock.unlock();
    if (entry->error)
        std::rethrow_exception(entry->error);
    return std::move(*entry->result);
}

void JSONRPCConnection::deliver(std::int64_t id, const std::shared_ptr<Pending>& entry, const JSONValue& request)
{
    try {
        m_transport->send(request, entry->sendStop.get_token());
    } catch (const CancellationError&) {
        // The request ended meanwhile (time-out, cancellation, close).
    } catch (const MCPError& error) {
        if (error.kind() != MCPError::Kind::disconnected) {
            fail(id, std::make_exception_ptr(error));
            return;
        }
        // The server's last words on standard error may still be on their
        // way; the end of the transport may also fail the request first.
        {
            std::unique_lock lock(m_mutex);
            entry->changed.wait_for(lock, std::chrono::seconds(2), [&] { return entry->done; });
        }
        fail(id, std::make_exception_ptr(MCPError::disconnected(m_transport->diagnostics())));
    } catch (const MCPOAuthError&) {
        // The sign-in's own words tell the user what to do; "invalid
        // response" would not.
        fail(id, std::current_exception());
    } catch (const std::exception& error) {
        fail(id, std::make_exception_ptr(MCPError::invalidResponse(error.what())));
    }
}

void JSONRPCConnection::notify(const std::string& method, const std::optional<JSONValue>& params,
    const std::stop_token& token)
{
    try {
        m_transport->send(message(std::nullopt, method, params), token);
    } catch (...) {
        // A notification is never reported as failed.
    }
}

void JSONRPCConnection::close()
{
    {
        std::lock_guard lock(m_mutex);
        if (m_closed)
            return;
        m_transportClosed = true;
    }
    failAll(std::make_exception_ptr(MCPError::closed()));
    m_transport->close();
}

std::shared_ptr<JSONRPCConnection::Pending> JSONRPCConnection::takeLocked(std::int64_t id)
{
    auto found = m_pending.find(id);
    if (found == m_pending.end())
        return nullptr;
    auto entry = std::move(found->second);
    m_pending.erase(found);
    if (entry->deadline != Clock::time_point::max())
        m_deadlines.erase({ entry->deadline, id });
    return entry;
}

void JSONRPCConnection::completeLocked(Pending& entry, std::optional<JSONValue> result, std::exception_ptr error)
{
    entry.done = true;
    entry.result = std::move(result);
    entry.error = error && entry.sent ? markedSent(error) : std::move(error);
    entry.changed.notify_all();
}

void JSONRPCConnection::cancel(std::int64_t id)
{
    std::shared_ptr<Pending> entry;
    {
        std::lock_guard lock(m_mutex);
        entry = takeLocked(id);
        if (!entry)
            return;
        completeLocked(*entry, std::nullopt, std::make_exception_ptr(CancellationError()));
    }
    entry->sendStop.request_stop();
    enqueueCancelledNotification(id, "cancelled");
}

void JSONRPCConnection::fail(std::int64_t id, const std::exception_ptr& error)
{
    std::shared_ptr<Pending> entry;
    {
        std::lock_guard lock(m_mutex);
        entry = takeLocked(id);
        if (!entry)
            return;
        completeLocked(*entry, std::nullopt, error);
    }
    entry->sendStop.request_stop();
}

void JSONRPCConnection::failAll(const std::exception_ptr& error)
{
    std::map<std::int64_t, std::shared_ptr<Pending>> taken;
    {
        std::lock_guard lock(m_mutex);
        m_closed = true;
        taken.swap(m_pending);
        m_deadlines.clear();
        for (auto& [id, entry] : taken)
            completeLocked(*entry, std::nullopt, error);
    }
    for (auto& [id, entry] : taken)
        entry->sendStop.request_stop();
}

void JSONRPCConnection::enqueueCancelledNotification(std::int64_t id, const char* reason)
{
    JSONValue notification = message(std::nullopt, "notifications/cancelled",
        JSONValue::object({ { "requestId", id }, { "reason", reason } }));
    std::lock_guard lock(m_mutex);
    if (m_stopping)
        return;
    m_outgoing.push_back(std::move(notification));
    if (!m_notifier.joinable())
        m_notifier = std::jthread([this](std::stop_token token) { sendNotifications(std::move(token)); });
    m_outgoingChanged.notify_one();
}

void JSONRPCConnection::readMessages(std::stop_token token)
{
    try {
        while (auto incoming = m_transport->nextMessage(token))
            handle(*incoming, token);
        failAll(std::make_exception_ptr(MCPError::disconnected(m_transport->diagnostics())));
    } catch (const MCPError& error) {
        failAll(std::make_exception_ptr(error));
    } catch (const CancellationError&) {
        failAll(std::make_exception_ptr(MCPError::closed()));
    } catch (const std::exception& error) {
        failAll(std::make_exception_ptr(MCPError::invalidResponse(error.what())));
    }
}

void JSONRPCConnection::handle(const JSONValue& incoming, const std::stop_token& token)
{
    const JSONObject* object = incoming.asObject();
    if (!object)
        return;
    const JSONValue* methodValue = object->find("method");
    const std::string* method = methodValue ? methodValue->asString() : nullptr;
    const JSONValue* id = object->find("id");

    if (method && id) {
        JSONObject answer;
        answer.set("jsonrpc", "2.0");
        answer.set("id", *id);
        if (*method == "ping")
            answer.set("result", JSONValue(JSONObject()));
        else
            answer.set("error", JSONValue::object({ { "code", -32601 }, { "message", "Method not found: " + *method } }));
        try {
            m_transport->send(JSONValue(std::move(answer)), token);
        } catch (...) {
            // An answer that cannot be delivered is not reported.
        }
    } else if (method) {
        if (m_onNotification) {
            const JSONValue* params = object->find("params");
            m_onNotification(*method, params ? std::optional<JSONValue>(*params) : std::nullopt);
        }
    } else if (id) {
        handleResponse(*object);
    }
}

void JSONRPCConnection::handleResponse(const JSONObject& response)
{
    auto id = response.find("id")->intValue();
    if (!id)
        return;
    std::shared_ptr<Pending> entry;
    {
        std::lock_guard lock(m_mutex);
        entry = takeLocked(*id);
        if (!entry)
            return; // answered after a time-out or a cancellation
        if (const JSONValue* error = response.find("error")) {
            completeLocked(*entry, std::nullopt, rpcError(*error));
        } else {
            const JSONValue* result = response.find("result");
            std::optional<JSONValue> value(std::in_place);
            if (result)
                value.emplace(*result);
            completeLocked(*entry, std::move(value), nullptr);
        }
    }
}

void JSONRPCConnection::expireRequests(std::stop_token token)
{
    std::unique_lock lock(m_mutex);
    while (!m_stopping && !token.stop_requested()) {
        auto now = Clock::now();
        std::vector<std::pair<std::int64_t, std::shared_ptr<Pending>>> expired;
        while (!m_deadlines.empty() && m_deadlines.begin()->first <= now) {
            auto id = m_deadlines.begin()->second;
            if (auto entry = takeLocked(id)) {
                completeLocked(*entry, std::nullopt, std::make_exception_ptr(MCPError::timeout()));
                expired.emplace_back(id, std::move(entry));
            } else {
                m_deadlines.erase(m_deadlines.begin());
            }
        }
        if (!expired.empty()) {
            lock.unlock();
            for (auto& [id, entry] : expired) {
                entry->sendStop.request_stop();
                enqueueCancelledNotification(id, "timeout");
            }
            lock.lock();
            continue;
        }
        m_timerWake = m_deadlines.empty() ? Clock::time_point::max() : m_deadlines.begin()->first;
        if (m_timerWake == Clock::time_point::max())
            m_timerChanged.wait(lock);
        else
            m_timerChanged.wait_until(lock, m_timerWake);
        m_timerWake = Clock::time_point::max();
    }
}

void JSONRPCConnection::sendNotifications(std::stop_token token)
{
    std::unique_lock lock(m_mutex);
    while (true) {
        m_outgoingChanged.wait(lock, [&] { return m_stopping || !m_outgoing.empty(); });
        if (m_stopping)
            return;
        JSONValue notification = std::move(m_outgoing.front());
        m_outgoing.pop_front();
        lock.unlock();
        try {
            m_transport->send(notification, token);
        } catch (...) {
            // Telling the server is a courtesy; the request has ended already.
        }
        lock.lock();
    }
}

} // namespace zephra
