#include "ZephraCodeKit/MCP/SSETransport.h"

#include "ZephraCodeKit/MCP/MCPHTTPSupport.h"
#include "ZephraModelKit/Support/Cancellation.h"
#include "ZephraModelKit/Support/Deadline.h"

#include <chrono>
#include <functional>

namespace zephra {

namespace {

using StopCallback = std::stop_callback<std::function<void()>>;

constexpr double requestTimeout = 60;

} // namespace

SSETransport::SSETransport(URL streamURL, std::map<std::string, std::string> headers,
    std::shared_ptr<MCPAuthProvider> auth, std::shared_ptr<HTTPClient> client)
    : m_streamURL(std::move(streamURL))
    , m_headers(std::move(headers))
    , m_auth(std::move(auth))
    , m_client(client ? std::move(client) : HTTPClient::shared())
{
}

SSETransport::~SSETransport()
{
    close();
    m_reader.requestStop();
    m_reader.wait();
}

HTTPRequest SSETransport::build(const std::string& method, const URL& target, std::string body,
    const std::stop_token& token)
{
    HTTPHeaders own;
    if (method == "GET")
        own.emplace_back("Accept", "text/event-stream");
    else
        own.emplace_back("Content-Type", "application/json");
    return mcphttp::makeRequest(target, method, requestTimeout, m_headers, own, m_auth.get(), std::move(body), token);
}

void SSETransport::start(double timeout, const std::stop_token& token)
{
    {
        std::lock_guard lock(m_lock);
        m_waiting = true;
        m_outcome.reset();
    }
    bool retried = false;
    for (;;) {
        auto request = build("GET", m_streamURL, {}, token);
        std::stop_source transfer;
        std::unique_ptr<HTTPResponse> response;
        {
            StopCallback onCaller(token, [&transfer] { transfer.request_stop(); });
            StopCallback onClose(m_closing.get_token(), [&transfer] { transfer.request_stop(); });
            try {
                response = m_client->send(request, transfer.get_token());
            } catch (const CancellationError&) {
                if (token.stop_requested())
                    throw;
                throw MCPError::closed();
            } catch (const HTTPError& error) {
                throw MCPError::network(error.what());
            }
        }
        int status = response->status();
        if (status >= 200 && status < 300) {
            m_reader.spawn([this, response = std::move(response), transfer]() mutable {
                StopCallback onClose(m_closing.get_token(), [&transfer] { transfer.request_stop(); });
                readStream(*response);
            });
            break;
        }
        if (status == 401) {
            if (m_auth && !retried && m_auth->handleUnauthorized(response->head().header("WWW-Authenticate"), token)) {
                retried = true;
                continue;
            }
            throw MCPError::unauthorized("the server rejected the credentials (HTTP 401)");
        }
        throw MCPError::http(status, "");
    }

    auto deadline = deadlineAfter(timeout);
    std::unique_lock lock(m_lock);
    bool decided = m_changed.wait_until(lock, token, deadline, [&] { return m_outcome.has_value(); });
    if (!decided) {
        m_waiting = false;
        if (token.stop_requested())
            throw CancellationError();
        throw MCPError::timeout();
    }
    m_waiting = false;
    if (const auto* failure = std::get_if<MCPError>(&*m_outcome))
        throw *failure;
}

void SSETransport::readStream(HTTPResponse& response)
{
    SSEParser parser(mcphttp::maxBodyBytes, mcphttp::maxBodyBytes);
    std::vector<SSEEvent> events;
    std::string chunk;
    std::optional<MCPError> failure;
    try {
        for (;;) {
            chunk.clear();
            if (!response.readChunk(chunk))
                break;
            parser.feed(chunk, events);
            for (const auto& event : events)
                handle(event);
            events.clear();
        }
    } catch (const MCPError& error) {
        failure = error;
    } catch (...) {
        // A broken stream ends like a closed one.
    }
    resolveEndpoint(failure ? *failure : MCPError::disconnected(""));
    if (failure)
        m_stream.first.fail(std::make_exception_ptr(*failure));
    else
        m_stream.first.finish();
}

void SSETransport::handle(const SSEEvent& event)
{
    if (event.event && *event.event == "endpoint") {
        auto resolved = m_streamURL.resolving(event.data);
        if (!resolved || event.data.empty()) {
            resolveEndpoint(MCPError::invalidResponse("bad endpoint: " + event.data));
            return;
        }
        // The endpoint gets the credentials: it must be the stream's server.
        if (resolved->scheme() != m_streamURL.scheme() || resolved->host() != m_streamURL.host()
            || mcphttp::effectivePort(*resolved) != mcphttp::effectivePort(m_streamURL)) {
            resolveEndpoint(MCPError::invalidResponse("the endpoint is on another host ("
                + mcphttp::hostText(*resolved) + ") than the event stream (" + mcphttp::hostText(m_streamURL) + ")"));
            return;
        }
        resolveEndpoint(*resolved);
        return;
    }
    for (auto& message : mcphttp::decodeMessages(event.data))
        m_stream.first.send(std::move(message));
}

void SSETransport::resolveEndpoint(Outcome outcome)
{
    std::lock_guard lock(m_lock);
    if (const auto* url = std::get_if<URL>(&outcome))
        m_endpoint = *url;
    if (m_waiting && !m_outcome) {
        m_outcome = std::move(outcome);
        m_changed.notify_all();
    }
}

std::optional<JSONValue> SSETransport::nextMessage(const std::stop_token& token)
{
    return m_stream.second.next(token);
}

void SSETransport::send(const JSONValue& message, const std::stop_token& token)
{
    std::optional<URL> endpoint;
    {
        std::lock_guard lock(m_lock);
        endpoint = m_endpoint;
    }
    if (!endpoint || m_closing.stop_requested())
        throw MCPError::closed();
    std::string body = message.serialized();
    bool retried = false;
    for (;;) {
        auto request = build("POST", *endpoint, body, token);
        std::stop_source transfer;
        StopCallback onCaller(token, [&transfer] { transfer.request_stop(); });
        StopCallback onClose(m_closing.get_token(), [&transfer] { transfer.request_stop(); });
        try {
            auto response = m_client->send(request, transfer.get_token());
            int status = response->status();
            if (status >= 200 && status < 300) {
                // Answers come on the stream; the body says nothing.
                mcphttp::drain(*response);
                return;
            }
            std::string text = mcphttp::snippet(*response);
            if (status == 401) {
                if (m_auth && !retried
                    && m_auth->handleUnauthorized(response->head().header("WWW-Authenticate"), token)) {
                    retried = true;
                    continue;
                }
                throw MCPError::unauthorized("the server rejected the credentials (HTTP 401)");
            }
            throw MCPError::http(status, text);
        } catch (const CancellationError&) {
            if (token.stop_requested())
                throw;
            throw MCPError::closed();
        } catch (const HTTPError& error) {
            throw MCPError::network(error.what());
        }
    }
}

void SSETransport::close() noexcept
{
    m_closing.request_stop();
    resolveEndpoint(MCPError::closed());
    m_stream.first.finish();
}

} // namespace zephra
