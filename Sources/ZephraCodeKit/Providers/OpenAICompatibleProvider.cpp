/*
 * Builds one streamed chat-completions POST from a ModelRequest and turns the reply into model
 * events. makeURLRequest writes the JSON body, with wireMessages mapping the conversation: an
 * assistant message becomes one message holding its joined text and tool_calls, and any other
 * message becomes one "tool" message per tool result followed by one user message with its joined
 * text. stream hands startProviderStream an opener, which sends the request and rejects any answer
 * but 200, together with a fresh OpenAIReplyDecoder. The decoder cuts the body into lines with
 * EventStreamLines and passes each parsed "data:" chunk to an OpenAIStreamAssembler until
 * "[DONE]".
 */
#include "ZephraCodeKit/Providers/OpenAICompatibleProvider.h"

#include "ZephraCodeKit/Providers/OpenAIStreamAssembler.h"
#include "ZephraModelKit/ModelReplyStream.h"
#include "ZephraModelKit/ProviderError.h"
#include "ZephraModelKit/Support/Cancellation.h"


#include <strings.h>

namespace zephra {

namespace {


// The three words the protocol knows; the higher levels all ask for the most.
std::string_view effortWord(ReasoningEffort effort)
{
    // For example both xhigh and max yield "high".
    switch (effort) {
    case ReasoningEffort::low:
        return "low";
    case ReasoningEffort::medium:
        return "medium";
    case ReasoningEffort::high:
    case ReasoningEffort::xhigh:
    case ReasoningEffort::max:
        return "high";
    }
    // Reached only for a value that no case names; it also yields "high".
    return "high";
}

bool sameHeaderName(std::string_view a, std::string_view b)
{
    // Lengths must match first, so a prefix never matches; then "content-type" equals
    // "Content-Type".
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// Replaces only the first header whose name matches, taking the new name's spelling, and appends
// when none matches; any later duplicates already in the list stay.
void setHeader(HTTPHeaders& headers, std::string name, std::string value)
{
    for (auto& header : headers) {
        if (sameHeaderName(header.first, name)) {
            header = { std::move(name), std::move(value) };
            return;
        }
    }
    headers.emplace_back(std::move(name), std::move(value));
}

// Only TextBlocks count, joined by newlines: blocks "a", a tool use, then "b" give "a\nb". With no
// text the result is empty.
std::string joinedText(const Message& message)
{
    std::string joined;
    bool first = true;
    for (auto& block : message.content) {
        if (auto* text = std::get_if<TextBlock>(&block)) {
            if (!first)
                joined += '\n';
            joined += text->text;
            first = false;
        }
    }
    return joined;
}

void appendAssistantMessage(JSONValue::Array& wire, const Message& message)
{
    // Sorted keys make equal inputs serialize to the same arguments string.
    constexpr JSONWriteOptions argumentsEncoding { .sortedKeys = true, .escapeSlashes = false };
    JSONValue::Array toolCalls;
    for (auto& block : message.content) {
        if (auto* call = std::get_if<ToolUseBlock>(&block)) {
            toolCalls.push_back(JSONValue::object({
                { "id", call->id },
                { "type", "function" },
                { "function",
                    JSONValue::object({ { "name", call->name }, { "arguments", call->input.serialized(argumentsEncoding) } }) },
            }));
        }
    }
    std::string text = joinedText(message);
    // A message with neither text nor tool calls is left out, not sent empty.
    if (text.empty() && toolCalls.empty())
        return;
    JSONObject wireMessage { { "role", "assistant" } };
    // With only tool calls, content is JSON null rather than an empty string.
    wireMessage.set("content", text.empty() ? JSONValue() : JSONValue(std::move(text)));
    if (!toolCalls.empty())
        wireMessage.set("tool_calls", std::move(toolCalls));
    wire.emplace_back(std::move(wireMessage));
}

// Each tool result becomes its own "tool" message, tied to its call by tool_call_id, and an error
// result gets the "Error: " prefix; the text then follows as one user message.
void appendUserMessage(JSONValue::Array& wire, const Message& message)
{
    for (auto& block : message.content) {
        if (auto* result = std::get_if<ToolResultBlock>(&block)) {
            wire.push_back(JSONValue::object({
                { "role", "tool" },
                { "tool_call_id", result->toolUseId },
                { "content", result->isError ? "Error: " + result->content : result->content },
            }));
        }
    }
    std::string text = joinedText(message);
    if (!text.empty())
        wire.push_back(JSONValue::object({ { "role", "user" }, { "content", std::move(text) } }));
}

JSONValue toolObject(const ToolSpec& tool)
{
    return JSONValue::object({
        { "type", "function" },
        { "function",
            JSONValue::object({
                { "name", tool.name },
                { "description", tool.description },
                { "parameters", tool.inputSchema },
            }) },
    });
}

} // namespace

const URL& OpenAICompatibleProvider::openRouterBaseURL()
{
    // Built on first use and shared by every later call.
    static const URL url = URL::parse("https://openrouter.ai/api/v1").value();
    return url;
}

OpenAICompatibleProvider::OpenAICompatibleProvider(std::string apiKey, std::string model, URL baseURL,
    HTTPHeaders extraHeaders, std::int64_t maxTokens, std::shared_ptr<HTTPClient> session)
    : apiKey(std::move(apiKey))
    , model(std::move(model))
    , baseURL(std::move(baseURL))
    , extraHeaders(std::move(extraHeaders))
    , maxTokens(maxTokens)
    , session(std::move(session))
{
}

JSONValue::Array OpenAICompatibleProvider::wireMessages(std::string_view system, const std::vector<Message>& messages)
{
    JSONValue::Array wire;
    // An empty system prompt adds no message.
    if (!system.empty())
        wire.push_back(JSONValue::object({ { "role", "system" }, { "content", system } }));
    for (auto& message : messages) {
        // Every role other than assistant takes the user path.
        if (message.role == Role::assistant)
            appendAssistantMessage(wire, message);
        else
            appendUserMessage(wire, message);
    }
    return wire;
}

HTTPRequest OpenAICompatibleProvider::makeURLRequest(const ModelRequest& request) const
{
    auto host = baseURL.host();
    // The host must equal openAIHost exactly, while any host ending with openRouterDomain counts,
    // subdomains included; a URL without a host matches neither.
    bool isOpenAI = host == openAIHost;
    bool isOpenRouter = host && host->ends_with(openRouterDomain);

    JSONObject body {
        { "model", model },
        { "stream", true },
        { "stream_options", JSONValue::object({ { "include_usage", true } }) },
        { "messages", wireMessages(request.system, request.messages) },
    };
    body.set(isOpenAI ? "max_completion_tokens" : "max_tokens", maxTokens);
    if (request.effort) {
        // With medium effort, an openRouterDomain host gets "reasoning": {"effort": "medium"} and
        // any other host gets "reasoning_effort": "medium".
        JSONValue effort = effortWord(*request.effort);
        if (isOpenRouter)
            body.set("reasoning", JSONValue::object({ { "effort", effort } }));
        else
            body.set("reasoning_effort", effort);
    }
    // The "tools" key is left out entirely when there are no tools.
    if (!request.tools.empty()) {
        JSONValue::Array tools;
        for (auto& tool : request.tools)
            tools.push_back(toolObject(tool));
        body.set("tools", std::move(tools));
    }

    HTTPRequest http(baseURL.appendingPathComponent("chat/completions"), "POST");
    // An idle limit, connecting included: a reply that keeps streaming is never cut.
    http.idleTimeout = idleTimeout;
    http.connectTimeout = idleTimeout;
    // The request carries the key, so it must never be sent on to another host.
    http.followRedirects = false;
    // Fixed headers go first, so extraHeaders, applied afterwards through setHeader, can replace
    // any of them, Authorization included.
    setHeader(http.headers, "Authorization", "Bearer " + apiKey);
    setHeader(http.headers, "Content-Type", "application/json");
    setHeader(http.headers, "Accept", "text/event-stream");
    for (auto& [name, value] : extraHeaders)
        setHeader(http.headers, name, value);
    http.body = JSONValue(std::move(body)).serialized();
    return http;
}

namespace {

// Every "data:" chunk through one assembler, up to "[DONE]".
class OpenAIReplyDecoder final : public ModelReplyDecoder {
public:
    bool feed(std::string_view bytes, ValueQueue<ModelEvent>& events, bool /*knownUTF8*/) override
    {
        // The decoder returns whatever m_lines.feed makes of the callback, and consume answers
        // false once "[DONE]" has arrived.
        return m_lines.feed(bytes, [&](std::string_view line) { return consume(line, events); });
    }

    void finish(ValueQueue<ModelEvent>& events) override
    {
        // A trailing line without a terminator is read only when "[DONE]" has not yet arrived.
        if (!m_sawDone) {
            if (auto last = m_lines.finish())
                consume(*last, events);
        }
        // A reply counts as complete with either "[DONE]" or a finish reason; with neither, the
        // body ended early.
        if (!m_sawDone && !m_assembler.finishReason())
            throw ProviderError::network("the response ended before it finished");
        for (auto& event : m_assembler.finish())
            events.push_back(std::move(event));
    }

private:
    // False once "[DONE]" arrived.
    bool consume(std::string_view line, ValueQueue<ModelEvent>& events)
    {
        // A line from which eventStreamData takes no payload is skipped and the stream goes on.
        auto payload = eventStreamData(line);
        if (!payload)
            return true;
        if (*payload == "[DONE]") {
            m_sawDone = true;
            return false;
        }
        std::optional<JSONValue> chunk;
        // A chunk that is not valid JSON is dropped instead of failing the reply.
        try {
            chunk = JSONValue::parse(*payload);
        } catch (const JSONError&) {
            return true;
        }
        for (auto& event : m_assembler.consume(*chunk))
            events.push_back(std::move(event));
        return true;
    }

    OpenAIStreamAssembler m_assembler;
    EventStreamLines m_lines;
    bool m_sawDone = false;
};

} // namespace

ModelEventStream OpenAICompatibleProvider::stream(const ModelRequest& request) const
{
    // The opener captures copies of the provider and the request, so it does not depend on the
    // caller's objects.
    auto open = [provider = *this, request](std::stop_token token) {
        auto response = provider.session->send(provider.makeURLRequest(request), token);
        // A status of zero or below means no HTTP response at all; any other status besides 200
        // becomes a ProviderError built from the response.
        if (response->status() <= 0)
            throw ProviderError::invalidResponse("not an HTTP response");
        if (response->status() != 200)
            throw providerErrorFromResponse(*response);
        return response;
    };
    return startProviderStream(std::move(open), std::make_unique<OpenAIReplyDecoder>());
}

} // namespace zephra
