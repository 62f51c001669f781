/*
 * Imitates the service's agent API on top of a StandInServer. The gate rejects agent requests that
 * lack the accepted bearer token, and answer serves stored media and routes the remaining agent
 * paths by method. One mutex guards the credits, signatures, orders, media and generations,
 * because tests change them while server threads read them. Chat messages and studio routes lock
 * that mutex themselves, so answer calls them before taking it. The gateway helpers build the
 * newline-delimited JSON events that streamed replies carry.
 */
#include "Peers/ZephraServiceStandIn.h"

#include "ZephraModelKit/Support/Dates.h"
#include "ZephraModelKit/Support/URL.h"

#include <utility>

namespace zephra::testing {

namespace gateway {

// Each event is one serialized JSON object followed by a newline, so a stream is a sequence of
// lines.
std::string line(const JSONValue& value)
{
    return value.serialized() + "\n";
}

std::string textDelta(std::string_view text)
{
    return line(JSONValue::object({ { "type", "text_delta" }, { "text", text } }));
}

std::string thinkingDelta(std::string_view text)
{
    return line(JSONValue::object({ { "type", "thinking_delta" }, { "text", text } }));
}

std::string toolUse(std::string_view id, std::string_view name, const JSONValue& input)
{
    return line(JSONValue::object({ { "type", "tool_use" }, { "id", id }, { "name", name }, { "input", input } }));
}

std::string usage(std::int64_t input, std::int64_t output, std::int64_t cacheRead, std::int64_t cacheWrite)
{
    return line(JSONValue::object({ { "type", "usage" }, { "input", input }, { "output", output },
        { "cacheRead", cacheRead }, { "cacheWrite", cacheWrite } }));
}

std::string messageStop(std::optional<std::string_view> reason)
{
    // The stopReason key is left out entirely when reason is absent.
    JSONObject object { { "type", "message_stop" } };
    if (reason)
        object.set("stopReason", *reason);
    return line(JSONValue(std::move(object)));
}

std::string historySignature(std::string_view signature)
{
    return line(JSONValue::object({ { "type", "history_signature" }, { "signature", signature } }));
}

std::string cost(std::int64_t credits)
{
    return line(JSONValue::object({ { "type", "cost" }, { "credits", credits } }));
}

std::string error(std::string_view code, std::string_view message, bool retryable)
{
    return line(JSONValue::object(
        { { "type", "error" }, { "code", code }, { "message", message }, { "retryable", retryable } }));
}

ScriptedReply streamed(std::vector<std::string> lines)
{
    // Each line becomes its own chunk, so a client receives the events one at a time.
    ScriptedReply reply;
    reply.contentType = "application/x-ndjson";
    reply.chunks = std::move(lines);
    return reply;
}

ScriptedReply refused(int status, std::string_view type, std::string_view message)
{
    // The error body here is {"error": type, "message": message}, which differs from
    // StandInServer's own 404 body.
    return reply(status, JSONValue::object({ { "error", type }, { "message", message } }));
}

ScriptedReply reply(int status, const JSONValue& body)
{
    return raw(status, body.serialized(), "application/json");
}

ScriptedReply raw(int status, std::string body, std::string contentType)
{
    ScriptedReply reply;
    reply.status = status;
    reply.contentType = std::move(contentType);
    // An empty body adds no chunk, so the reply goes out without a body (the 204 from a delete).
    if (!body.empty())
        reply.chunks.push_back(std::move(body));
    return reply;
}

} // namespace gateway

namespace {

using gateway::refused;
using gateway::reply;

std::optional<JSONValue> parseBody(const std::string& body)
{
    // A body that is not JSON yields nullopt. Routes that need fields then refuse or fall back to
    // defaults.
    try {
        return JSONValue::parse(body);
    } catch (const JSONError&) {
        return std::nullopt;
    }
}

std::optional<std::string> stringAt(const std::optional<JSONValue>& value, std::string_view key)
{
    // nullopt when there is no value or no such member.
    if (!value)
        return std::nullopt;
    const JSONValue* member = value->find(key);
    return member ? member->stringValue() : std::nullopt;
}

std::map<std::string, std::string> queryItems(const std::string& query)
{
    std::map<std::string, std::string> items;
    std::size_t start = 0;
    // Splits on '&', then on the first '='. An item without '=' gets an empty value, a name that
    // appears twice keeps its last value, and text that fails to decode is kept as sent. For
    // example, "tool=image&cursor=2" gives {tool: image, cursor: 2}.
    while (start < query.size()) {
        std::size_t end = query.find('&', start);
        if (end == std::string::npos)
            end = query.size();
        std::string item = query.substr(start, end - start);
        std::size_t equals = item.find('=');
        std::string name = item.substr(0, equals);
        std::string value = equals == std::string::npos ? "" : item.substr(equals + 1);
        items[percentDecode(name).value_or(name)] = percentDecode(value).value_or(value);
        start = end + 1;
    }
    return items;
}

std::int64_t studioPrice(std::string_view tool)
{
    // Any other tool, including an empty or unknown one, is priced at 10. quote can therefore
    // price a tool that generations later refuses.
    if (tool == "video")
        return 50;
    if (tool == "audio")
        return 5;
    return 10;
}

JSONValue catalogue()
{
    // All three tools share this shape and differ only in id, label and model.
    auto tool = [](std::string_view id, std::string_view label, std::string_view model, std::string_view modelLabel) {
        return JSONValue::object({ { "id", id }, { "label", label }, { "enabled", true },
            { "models",
                JSONValue::array({ JSONValue::object({ { "id", model }, { "label", modelLabel }, { "caption", "rápido" },
                    { "options", JSONValue::object({ { "quality", JSONValue::array({ "standard", "high" }) } }) } }) }) },
            { "defaults", JSONValue::object({ { "quality", "standard" } }) },
            { "prompt", JSONValue::object({ { "min", 3 }, { "max", 2000 } }) } });
    };
    return JSONValue::object({ { "tools",
        JSONValue::array({ tool("image", "Imagem", "img-1", "Image One"), tool("video", "Vídeo", "vid-1", "Video One"),
            tool("audio", "Áudio", "aud-1", "Audio One") }) } });
}

} // namespace

ZephraServiceStandIn::ZephraServiceStandIn()
{
    // The gate runs before any scripted reply, and answer runs only when no scripted reply is left
    // for the path.
    m_server.setResponders([this](const RecordedRequest& request) { return gate(request); },
        [this](const RecordedRequest& request) { return answer(request); });
}

std::vector<RecordedRequest> ZephraServiceStandIn::requests(std::string_view path) const
{
    std::vector<RecordedRequest> matching;
    for (auto& request : m_server.requests()) {
        // Matches the exact path, without the query, which RecordedRequest keeps apart.
        if (request.path == path)
            matching.push_back(request);
    }
    return matching;
}

void ZephraServiceStandIn::acceptToken(std::string token)
{
    std::lock_guard lock(m_mutex);
    m_token = std::move(token);
}

void ZephraServiceStandIn::setCredits(std::int64_t available)
{
    std::lock_guard lock(m_mutex);
    m_credits = available;
}

std::int64_t ZephraServiceStandIn::credits() const
{
    std::lock_guard lock(m_mutex);
    return m_credits;
}

void ZephraServiceStandIn::setQuorvo(bool available, bool connected)
{
    std::lock_guard lock(m_mutex);
    m_quorvoAvailable = available;
    m_quorvoConnected = connected;
}

void ZephraServiceStandIn::addMedia(std::string name, std::string bytes)
{
    std::lock_guard lock(m_mutex);
    m_media[std::move(name)] = std::move(bytes);
}

void ZephraServiceStandIn::forgetSignatures()
{
    std::lock_guard lock(m_mutex);
    // Only the set is cleared, not the counter, so signatures issued later never repeat earlier
    // ones.
    m_signatures.clear();
}

std::string ZephraServiceStandIn::issueSignature()
{
    std::lock_guard lock(m_mutex);
    // Shares the counter with messages, so signatures are unique across both.
    std::string signature = "sig-" + std::to_string(m_nextSignature++);
    m_signatures.insert(signature);
    return signature;
}

std::optional<ScriptedReply> ZephraServiceStandIn::gate(const RecordedRequest& request)
{
    // Only agent routes need the token, so media downloads and other paths pass through.
    if (request.path.find("/api/v1/agent/") == std::string::npos)
        return std::nullopt;
    std::lock_guard lock(m_mutex);
    // A missing header gives nullopt, which never equals the expected string, so it is refused
    // like a wrong token.
    if (request.header("Authorization") != "Bearer " + m_token)
        return refused(401, "unauthorized", "the token is not valid");
    return std::nullopt;
}

std::optional<ScriptedReply> ZephraServiceStandIn::answer(const RecordedRequest& request)
{
    const std::string& path = request.path;
    if (path.starts_with("/media/")) {
        std::lock_guard lock(m_mutex);
        // Seven characters drop the "/media/" prefix. An unknown name answers 404 as if expired.
        auto found = m_media.find(path.substr(7));
        if (found == m_media.end())
            return refused(404, "not_found", "expired");
        return gateway::raw(200, found->second, "application/octet-stream");
    }
    auto at = path.find("/api/v1/agent/");
    // Paths that are neither media nor agent get nullopt, and StandInServer's own 404 answers
    // them.
    if (at == std::string::npos)
        return std::nullopt;
    // Fourteen characters skip the "/api/v1/agent/" marker.
    const std::string route = path.substr(at + 14);
    const std::string& method = request.method;
    auto body = parseBody(request.body);

    // messages and studio lock m_mutex themselves. Taking the non-recursive mutex here first would
    // deadlock, so the lock below comes after them.
    if (route == "messages" && method == "POST") {
        if (!body)
            return refused(400, "invalid_request", "the body is not JSON");
        return messages(*body);
    }
    if (route.starts_with("studio/"))
        return studio(request, body);

    std::lock_guard lock(m_mutex);
    if (route == "models" && method == "GET") {
        return reply(200, JSONValue::object({ { "models",
            JSONValue::array({ JSONValue::object({ { "id", "zephra-pro" }, { "label", "Zephra Pro" },
                                   { "provider", "anthropic" }, { "group", "Recomendados" }, { "free", false },
                                   { "maxOutputTokens", 32000 }, { "contextTokens", 200000 } }),
                JSONValue::object({ { "id", "zephra-lite" }, { "label", "Zephra Lite" }, { "provider", "openai" },
                    { "group", "Rápidos" }, { "free", true } }) }) },
            { "defaultId", "zephra-pro" } }));
    }
    if (route == "account" && method == "GET") {
        return reply(200, JSONValue::object({ { "email", "ana@example.com" }, { "name", "Ana" },
            { "plan", JSONValue::object({ { "code", "pro" }, { "name", "Pro" } }) }, { "inGuarantee", false },
            { "renewsOn", "2027-01-16" }, { "unlimited", false },
            { "usage",
                JSONValue::array({ JSONValue::object({ { "category", "agent" }, { "label", "Agente" }, { "used", 100 },
                    { "limit", 1000 }, { "available", m_credits } }) }) } }));
    }
    if (route == "usage" && method == "GET") {
        // used is derived as 1000 minus the credits; with 940 credits it reports 60.
        return reply(200, JSONValue::object({ { "credits",
            JSONValue::object({ { "used", 1000 - m_credits }, { "limit", 1000 }, { "available", m_credits } }) },
            { "renewsOn", "2027-01-16" }, { "unlimited", false } }));
    }
    if (route == "credits" && method == "GET") {
        return reply(200, JSONValue::object({ { "balance",
            JSONValue::object({ { "limit", 1000 }, { "available", m_credits }, { "renewsOn", "2027-01-16" },
                { "unlimited", false } }) },
            { "packs",
                JSONValue::array({ JSONValue::object({ { "code", "pack-500" }, { "label", "500 créditos" },
                    { "credits", 500 }, { "priceCents", 4990 }, { "appleProductId", "com.zephra.credits500" } }) }) },
            { "canBuy", true }, { "appAccountToken", "e621e1f8-c36c-495a-93fc-0c247a3e6e5f" } }));
    }
    if (route == "credits/checkout" && method == "POST") {
        auto pack = stringAt(body, "pack");
        auto paymentMethod = stringAt(body, "method");
        // A missing pack or method compares as nullopt, fails the check and gets 400.
        if (pack != "pack-500" || (paymentMethod != "pix" && paymentMethod != "card"))
            return refused(400, "invalid_request", "unknown pack or method");
        std::string order = "ord-" + std::to_string(m_nextOrder++);
        return reply(200, JSONValue::object({ { "orderId", order }, { "url", "https://pay.example.com/" + order },
            { "expiresAt", "2026-12-16T12:30:00.000Z" } }));
    }
    if (route.starts_with("credits/orders/") && method == "GET") {
        // Fifteen characters skip "credits/orders/". Any id starting with "ord-" is reported paid,
        // even one never issued.
        std::string order = route.substr(15);
        if (!order.starts_with("ord-"))
            return refused(404, "not_found", "no such order");
        return reply(200, JSONValue::object({ { "status", "paid" } }));
    }
    if (route == "credits/apple" && method == "POST") {
        if (!stringAt(body, "signedTransaction"))
            return refused(400, "invalid_request", "no transaction");
        return reply(200, JSONValue::object({ { "orderId", "apple-1" }, { "credits", 500 }, { "alreadyGranted", false },
            { "label", "500 créditos" } }));
    }
    if (route == "quorvo" && method == "GET")
        return reply(200, JSONValue::object({ { "available", m_quorvoAvailable }, { "connected", m_quorvoConnected } }));
    if (route == "quorvo/publish" && method == "POST") {
        // The size check comes first (10 × 1024 × 1024 = 10485760 bytes). Availability (503) and
        // connection (409) are checked after it.
        if (request.body.size() > 10 * 1024 * 1024)
            return refused(413, "too_large", "the page is too large");
        if (!m_quorvoAvailable)
            return refused(503, "unavailable", "publishing is not offered");
        if (!m_quorvoConnected)
            return refused(409, "not_connected", "connect Quorvo first");
        auto name = stringAt(body, "name").value_or("page");
        return reply(200, JSONValue::object({ { "editor_url", "https://quorvo.example.com/editor/" + name },
            { "public_url", "https://ana.quorvo.example.com/" + name } }));
    }
    if (route == "search" && method == "POST") {
        // The credit check comes before the requestId check, so a client with no credits gets 402
        // even without a requestId.
        if (m_credits <= 0)
            return refused(402, "insufficient_balance", "out of credits");
        auto query = stringAt(body, "query").value_or("");
        if (!stringAt(body, "requestId"))
            return refused(400, "invalid_request", "requestId is required");
        // Each search that succeeds costs one credit.
        --m_credits;
        return reply(200, JSONValue::object({ { "results",
            JSONValue::array({ JSONValue::object({ { "url", "https://example.com/1" }, { "title", "Sobre " + query },
                                   { "content", "Um trecho sobre " + query + "." },
                                   { "publishedAt", "2026-12-01" } }),
                JSONValue::object({ { "url", "https://example.org/2" } }) }) } }));
    }
    if (route == "web-session" && method == "POST") {
        auto next = stringAt(body, "next");
        // next is percent-encoded into the returned URL, so it survives as a single query value.
        if (!next)
            return refused(400, "invalid_request", "next is required");
        return reply(200, JSONValue::object(
            { { "url", "https://www.example.com/auth/app/start?ticket=t1&next=" + percentEncode(*next) } }));
    }
    return refused(404, "not_found", "no such route");
}

ScriptedReply ZephraServiceStandIn::messages(const JSONValue& body)
{
    std::lock_guard lock(m_mutex);
    // Credits are checked before the history is verified.
    if (m_credits <= 0)
        return refused(402, "insufficient_balance", "out of credits");
    std::string lastUserText;
    // A body without a "messages" array skips the walk, and the reply then echoes an empty text.
    if (const JSONValue::Array* messages = body.find("messages") ? body.find("messages")->asArray() : nullptr) {
        for (const JSONValue& message : *messages) {
            auto role = stringAt(message, "role");
            if (role == "assistant") {
                auto signature = stringAt(message, "signature");
                // Every assistant turn must carry a signature that is still in m_signatures. One
                // unknown or forgotten signature fails the whole request with 422.
                if (!signature || !m_signatures.contains(*signature))
                    return refused(422, "history_unverified", "the history could not be verified");
            }
            if (role == "user") {
                // Cleared at each user turn, so only the last user message's text blocks are
                // echoed, joined without separators.
                lastUserText.clear();
                if (const JSONValue::Array* blocks = message.find("content") ? message.find("content")->asArray() : nullptr) {
                    for (const JSONValue& block : *blocks) {
                        if (stringAt(block, "type") == "text")
                            lastUserText += stringAt(block, "text").value_or("");
                    }
                }
            }
        }
    }
    // The new signature is issued and a credit is charged only after the whole history checks out.
    std::string signature = "sig-" + std::to_string(m_nextSignature++);
    m_signatures.insert(signature);
    --m_credits;
    // For a last user text "oi" the deltas are "Eco: " then "oi", followed by usage, stop, the new
    // signature and a cost of one credit, in that order.
    return gateway::streamed({ gateway::textDelta("Eco: "), gateway::textDelta(lastUserText),
        gateway::usage(12, 3), gateway::messageStop("end_turn"), gateway::historySignature(signature),
        gateway::cost(1) });
}

ScriptedReply ZephraServiceStandIn::studio(const RecordedRequest& request, const std::optional<JSONValue>& body)
{
    // Twenty-one characters skip "/api/v1/agent/studio/".
    const std::string route = request.path.substr(request.path.find("/api/v1/agent/studio/") + 21);
    const std::string& method = request.method;
    std::lock_guard lock(m_mutex);
    if (route == "catalog" && method == "GET")
        return reply(200, catalogue());
    if (route == "quote" && method == "POST") {
        std::int64_t price = studioPrice(stringAt(body, "tool").value_or(""));
        // ok compares the current credits with the price; with 30 credits a video (50) gives
        // false.
        return reply(200, JSONValue::object({ { "credits", price }, { "available", m_credits }, { "ok", m_credits >= price } }));
    }
    if (route == "generations" && method == "POST") {
        auto tool = stringAt(body, "tool").value_or("");
        if (tool != "image" && tool != "video" && tool != "audio")
            return refused(400, "invalid_request", "unknown tool");
        std::int64_t price = studioPrice(tool);
        const JSONValue* expected = body ? body->find("expectedCredits") : nullptr;
        // A missing expectedCredits counts as a change. The 409 carries the current price so the
        // client can ask again with it.
        if (!expected || expected->intValue() != price) {
            return reply(409, JSONValue::object({ { "error", "price_changed" }, { "credits", price },
                { "message", "O preço mudou para " + std::to_string(price) + " créditos." } }));
        }
        // The credit check comes before the clientRequestId lookup, so a retry made with too few
        // credits gets 402, not the stored item.
        if (m_credits < price)
            return refused(402, "insufficient_balance", "out of credits");
        auto requestID = stringAt(body, "clientRequestId").value_or("");
        for (auto& [id, item] : m_generations) {
            // An empty clientRequestId never matches, so every such request creates and charges a
            // new generation.
            if (stringAt(item, "clientRequestId") == requestID && !requestID.empty())
                return reply(200, JSONValue::object({ { "items", JSONValue::array({ item }) } }));
        }
        m_credits -= price;
        char id[16];
        // The id is "gen-" and the counter padded to four digits; a counter of 7 gives "gen-0007".
        std::snprintf(id, sizeof id, "gen-%04d", m_nextGeneration++);
        std::string extension = tool == "image" ? "png" : tool == "video" ? "mp4" : "wav";
        std::string name = std::string(id) + "." + extension;
        // Storing the bytes under the file name lets the /media/ route serve the URL placed in the
        // item.
        m_media[name] = "bytes of " + name;
        JSONValue item = JSONValue::object({ { "id", id }, { "tool", tool }, { "status", "ready" },
            { "prompt", stringAt(body, "prompt").value_or("") }, { "model", stringAt(body, "model").value_or("") },
            { "options", body->find("options") ? *body->find("options") : JSONValue(JSONObject()) },
            { "credits", price }, { "createdAt", formatISO8601(Date::now(), true) },
            { "media", JSONValue::array({ JSONValue::object({ { "kind", tool }, { "url", m_server.baseURL() + "media/" + name } }) }) },
            { "clientRequestId", requestID } });
        m_generations[id] = item;
        return reply(200, JSONValue::object({ { "items", JSONValue::array({ item }) } }));
    }
    if (route == "generations" && method == "GET") {
        auto query = queryItems(request.query);
        std::vector<JSONValue> matching;
        // Walks m_generations from its last entry back, keeping items of the requested tool, or
        // all items when there is no tool.
        for (auto it = m_generations.rbegin(); it != m_generations.rend(); ++it) {
            if (!query.contains("tool") || stringAt(it->second, "tool") == query["tool"])
                matching.push_back(it->second);
        }
        std::size_t start = 0;
        if (query.contains("cursor")) {
            const std::string& cursor = query["cursor"];
            // The cursor is an offset into the filtered list and must be one to six digits. The
            // size limit keeps stoul and start + pageSize small.
            if (cursor.empty() || cursor.find_first_not_of("0123456789") != std::string::npos || cursor.size() > 6)
                return refused(400, "invalid_cursor", "no such cursor");
            start = std::stoul(cursor);
        }
        constexpr std::size_t pageSize = 2;
        JSONValue::Array page;
        // Pages hold two items. With five matches, no cursor gives items 0 and 1 and nextCursor
        // "2", while cursor "4" gives item 4 and no nextCursor. A cursor past the end gives an
        // empty page.
        for (std::size_t i = start; i < matching.size() && i < start + pageSize; ++i)
            page.push_back(matching[i]);
        JSONObject reply { { "items", JSONValue(std::move(page)) } };
        if (start + pageSize < matching.size())
            reply.set("nextCursor", std::to_string(start + pageSize));
        return gateway::reply(200, JSONValue(std::move(reply)));
    }
    if (route.starts_with("generations/")) {
        // Twelve characters skip "generations/".
        std::string id = route.substr(12);
        auto found = m_generations.find(id);
        if (found == m_generations.end())
            return refused(404, "not_found", "no such generation");
        if (method == "GET")
            return reply(200, found->second);
        if (method == "DELETE") {
            // Erasing the item leaves its media bytes in m_media, so its URL still downloads.
            m_generations.erase(found);
            return gateway::raw(204, "");
        }
    }
    // Methods other than GET and DELETE on an existing generation also end here.
    return refused(404, "not_found", "no such route");
}

} // namespace zephra::testing
