// MCP JSON-RPC message handling: a server that answers one request with the
// input's lines (JSON objects; an "id" of "@" stands for the request's own).
// The request ends as the first response with its id says: the "error" as an
// RPC failure, else the "result" (null when absent); without one, as a lost
// connection. Server requests and notifications on the way change nothing;
// nothing else escapes, hangs or crashes.
#include "FuzzSupport.h"

#include "ZephraCodeKit/MCP/JSONRPCConnection.h"
#include "ZephraCodeKit/MCP/MCPError.h"
#include "ZephraCodeKit/MCP/MCPTransport.h"
#include "ZephraModelKit/Support/Cancellation.h"

#include <condition_variable>
#include <deque>
#include <mutex>

using namespace zephra;

namespace {

// What the client sent; outlives the transport, which the connection owns.
struct SentMessages {
    std::mutex mutex;
    std::vector<JSONValue> messages;
};

class ScriptedServer final : public MCPTransport {
public:
    ScriptedServer(std::vector<JSONValue> script, std::shared_ptr<SentMessages> sent)
        : m_script(std::move(script))
        , m_sent(std::move(sent))
    {
    }

    std::optional<JSONValue> nextMessage(const std::stop_token& token) override
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, token, [&] { return m_requestID || m_closed; });
        if (token.stop_requested())
            throw CancellationError();
        if (m_closed || m_next == m_script.size())
            return std::nullopt;
        return withRequestID(m_script[m_next++], *m_requestID);
    }

    void send(const JSONValue& message, const std::stop_token&) override
    {
        std::lock_guard lock(m_mutex);
        {
            std::lock_guard record(m_sent->mutex);
            m_sent->messages.push_back(message);
        }
        if (!m_requestID && message.find("method") && message.find("id"))
            m_requestID = message.find("id")->intValue();
        m_changed.notify_all();
    }

    void close() noexcept override
    {
        std::lock_guard lock(m_mutex);
        m_closed = true;
        m_changed.notify_all();
    }

    std::string diagnostics() const override { return {}; }
    std::int32_t processID() const override { return 0; }

    static JSONValue withRequestID(JSONValue message, std::int64_t id)
    {
        if (const JSONValue* value = message.find("id"); value && value->asString() && *value->asString() == "@") {
            JSONObject object = *message.asObject();
            object.set("id", JSONValue(id));
            return JSONValue(std::move(object));
        }
        return message;
    }

private:
    std::mutex m_mutex;
    std::condition_variable_any m_changed;
    std::vector<JSONValue> m_script;
    std::size_t m_next = 0;
    std::optional<std::int64_t> m_requestID;
    std::shared_ptr<SentMessages> m_sent;
    bool m_closed = false;
};

// What the script must make of the request: a result, or an RPC failure's code.
struct Expected {
    std::optional<JSONValue> result;
    std::optional<std::int64_t> rpcCode;
};

Expected expected(const std::vector<JSONValue>& script, std::int64_t id)
{
    Expected outcome;
    for (const auto& raw : script) {
        JSONValue message = ScriptedServer::withRequestID(raw, id);
        const JSONValue* method = message.find("method");
        const JSONValue* messageID = message.find("id");
        if (method && method->asString())
            continue;
        if (!messageID || messageID->intValue() != id)
            continue;
        if (const JSONValue* error = message.find("error")) {
            const JSONValue* code = error->asObject() ? error->find("code") : nullptr;
            outcome.rpcCode = code ? code->intValue().value_or(-1) : -1;
        } else {
            const JSONValue* result = message.find("result");
            outcome.result = result ? *result : JSONValue();
        }
        break;
    }
    return outcome;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::vector<JSONValue> script;
    std::string_view rest = fuzz::bytes(data, size);
    while (!rest.empty() && script.size() < 16) {
        auto end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        try {
            JSONValue value = JSONValue::parse(line);
            if (value.asObject())
                script.push_back(std::move(value));
        } catch (const JSONError&) {
        }
    }
    auto record = std::make_shared<SentMessages>();
    std::optional<JSONValue> result;
    std::optional<MCPError> failure;
    {
        JSONRPCConnection connection(std::make_unique<ScriptedServer>(script, record), 30);
        connection.start();
        try {
            result = connection.request("tools/list");
        } catch (const MCPError& error) {
            failure = error;
        }
        connection.close();
    }
    std::vector<JSONValue> sent;
    {
        std::lock_guard lock(record->mutex);
        sent = record->messages;
    }
    fuzz::require(!sent.empty() && sent.front().find("id") && sent.front().find("id")->intValue(),
        "the request went out without an id");
    auto want = expected(script, *sent.front().find("id")->intValue());
    if (want.result) {
        fuzz::require(result && *result == *want.result, "the request did not end with the response's result");
    } else if (want.rpcCode) {
        fuzz::require(failure && failure->kind() == MCPError::Kind::rpc, "an error response did not fail the request");
    } else {
        fuzz::require(failure && failure->kind() != MCPError::Kind::rpc && !result,
            "a request without a response did not fail as a lost connection");
    }
    return 0;
}
