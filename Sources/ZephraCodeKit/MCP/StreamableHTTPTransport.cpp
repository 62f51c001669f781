#include "ZephraCodeKit/MCP/StreamableHTTPTransport.h"

#include "ZephraCodeKit/MCP/MCPError.h"
#include "ZephraCodeKit/MCP/MCPHTTPSupport.h"
#include "ZephraCodeKit/MCP/SSEParser.h"
#include "ZephraModelKit/Support/Cancellation.h"
#include "ZephraModelKit/Support/Text.h"

#include <functional>

namespace zephra {

namespace {

using StopCallback = std::stop_callback<std::function<void()>>;

constexpr double requestTimeout = 60;
constexpr double deleteTimeout = 3;

} // namespace

StreamableHTTPTransport::StreamableHTTPTransport(URL url, std::map<std::string, std::string> headers,
    std::shared_ptr<MCPAuthProvider> auth, std::shared_ptr<HTTPClient> client)
    : m_url(std::move(url))
    , m_headers(std::move(headers))
    , m_auth(std::move(auth))
    , m_client(client ? std::move(client) : HTTPClient::shared())
{
}

StreamableHTTPTransport::~StreamableHTTPTransport()
{
    close();
    m_readers.requestStop();
    m_readers.wait();
}

std::optional<JSONValue> StreamableHTTPTransport::nextMessage(const std::stop_token& token)
{
    return m_stream.second.next(token);
}

HTTPRequest StreamableHTTPTransport::build(const std::string& method, std::string body, const std::stop_token& token)
{
    HTTPHeaders own;
    if (method == "POST") {
        own.emplace_back("Content-Type", "application/json");
        own.emplace_back("Accept", "application/json, text/event-stream");
    }
    {
        std::lock_guard lock(m_lock);
        if (m_sessionID)
            own.emplace_back("Mcp-Session-Id", *m_sessionID);
        if (m_protocolVersion)
            own.emplace_back("MCP-Protocol-Version", *m_protocolVersion);
    }
    return mcphttp::makeRequest(m_url, method, requestTimeout, m_headers, own, m_auth.get(), std::move(body), token);
}

void StreamableHTTPTransport::send(const JSONValue& message, const std::stop_token& token)
{
    {
        std::lock_guard lock(m_lock);
        if (m_closed)
            throw MCPError::closed();
    }
    std::string body = message.serialized();
    std::optional<JSONValue> requestID;
    if (const auto* object = message.asObject()) {
        const auto* method = object->find("method");
        const auto* id = object->find("id");
        if (method && id)
            requestID = *id;
        if (method && method->asString() && *method->asString() == "initialize") {
            std::lock_guard lock(m_lock);
            m_initializeID = id ? std::optional<JSONValue>(*id) : std::nullopt;
        }
    }

    bool retried = false;
    for (;;) {
        auto request = build("POST", body, token);
        // The transfer ends when the caller gives up or the transport closes;
        // an event stream handed to a reader keeps only the second link.
        std::stop_source transfer;
        StopCallback onCaller(token, [&transfer] { transfer.request_stop(); });
        StopCallback onClose(m_closing.get_token(), [&transfer] { transfer.request_stop(); });
        std::unique_ptr<HTTPResponse> response;
        try {
            response = m_client->send(request, transfer.get_token());
        } catch (const CancellationError&) {
            if (token.stop_requested())
                throw;
            throw MCPError::closed();
        } catch (const HTTPError& error) {
            throw MCPError::network(error.what());
        }

        int status = response->status();
        try {
            if (status >= 200 && status < 300) {
                if (auto assigned = response->head().header("Mcp-Session-Id"); assigned && !assigned->empty()) {
                    std::lock_guard lock(m_lock);
                    m_sessionID = *assigned;
                }
                deliver(std::move(response), requestID, transfer);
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
            bool heldSession;
            {
                std::lock_guard lock(m_lock);
                heldSession = m_sessionID.has_value();
            }
            if (status == 404 && heldSession)
                throw MCPError::sessionExpired();
            throw MCPError::http(status, text);
        } catch (const CancellationError&) {
            if (token.stop_requested())
                throw;
            throw MCPError::closed();
        }
    }
}

void StreamableHTTPTransport::deliver(std::unique_ptr<HTTPResponse> response,
    const std::optional<JSONValue>& requestID, std::stop_source transfer)
{
    std::string contentType = text::lowercased(response->head().header("Content-Type").value_or(""));
    if (contentType.find("text/event-stream") != std::string::npos) {
        m_readers.spawn([this, response = std::move(response), requestID, transfer]() mutable {
            StopCallback onClose(m_closing.get_token(), [&transfer] { transfer.request_stop(); });
            readEvents(*response, requestID);
        });
        return;
    }
    if (contentType.find("application/json") != std::string::npos) {
        std::string body = mcphttp::readBody(*response);
        bool answered = false;
        for (const auto& message : mcphttp::decodeMessages(body)) {
            if (emit(message, requestID))
                answered = true;
        }
        if (requestID && !answered)
            pushFailure(*requestID, "the server answered without a response to the request");
        return;
    }
    mcphttp::drain(*response);
    if (!requestID)
        return;
    // Nothing more will come for this request.
    if (response->status() == 202)
        pushFailure(*requestID, "the server accepted the request (HTTP 202) but sent no response to it");
    else
        pushFailure(*requestID,
            "the server answered with content type '" + response->head().header("Content-Type").value_or("")
                + "' instead of JSON or an event stream");
}

void StreamableHTTPTransport::readEvents(HTTPResponse& response, const std::optional<JSONValue>& requestID)
{
    SSEParser parser(mcphttp::maxBodyBytes, mcphttp::maxBodyBytes);
    std::vector<SSEEvent> events;
    std::string chunk;
    bool answered = false;
    std::string ending = "the server's event stream ended without an answer";
    try {
        for (;;) {
            chunk.clear();
            if (!response.readChunk(chunk))
                break;
            parser.feed(chunk, events);
            for (const auto& event : events) {
                for (const auto& message : mcphttp::decodeMessages(event.data)) {
                    if (emit(message, requestID))
                        answered = true;
                }
            }
            events.clear();
        }
    } catch (const MCPError& error) {
        ending = error.description();
    } catch (...) {
        // A broken stream ends like a closed one.
    }
    if (requestID && !answered && !m_closing.stop_requested())
        pushFailure(*requestID, ending);
}

bool StreamableHTTPTransport::emit(const JSONValue& message, const std::optional<JSONValue>& requestID)
{
    const auto* object = message.asObject();
    bool isResponse = object && !object->contains("method");
    const JSONValue* id = object ? object->find("id") : nullptr;
    if (isResponse && id) {
        std::lock_guard lock(m_lock);
        if (m_initializeID && *id == *m_initializeID) {
            // Known before the JSON-RPC layer sees the answer, so the
            // "initialized" notification already carries the version.
            std::optional<JSONValue> version;
            if (const auto* result = object->find("result"))
                version = (*result)["protocolVersion"];
            m_protocolVersion = version && version->asString() ? std::optional(*version->asString()) : std::nullopt;
            m_initializeID.reset();
        }
    }
    m_stream.first.send(message);
    return requestID && isResponse && id && *id == *requestID;
}

void StreamableHTTPTransport::pushFailure(const JSONValue& requestID, const std::string& text)
{
    m_stream.first.send(JSONValue::object({ { "jsonrpc", "2.0" }, { "id", requestID },
        { "error", JSONValue::object({ { "code", -32000 }, { "message", text } }) } }));
}

void StreamableHTTPTransport::close() noexcept
{
    std::optional<std::string> sessionID;
    {
        std::lock_guard lock(m_lock);
        if (m_closed)
            return;
        m_closed = true;
        sessionID = m_sessionID;
    }
    m_closing.request_stop();
    if (sessionID) {
        try {
            std::stop_source bounded;
            auto request = build("DELETE", {}, bounded.get_token());
            request.idleTimeout = deleteTimeout;
            request.connectTimeout = deleteTimeout;
            request.totalTimeout = deleteTimeout;
            auto response = m_client->send(request);
            mcphttp::drain(*response);
        } catch (...) {
            // The server forgets the session by itself in time.
        }
    }
    m_stream.first.finish();
}

} // namespace zephra
