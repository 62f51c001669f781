#include "ZephraCodeKit/Providers/AnthropicProvider.h"

#include "ZephraCodeKit/Providers/AnthropicStreamAssembler.h"
#include "ZephraModelKit/ModelReplyStream.h"
#include "ZephraModelKit/JSONWriter.h"
#include "ZephraModelKit/Support/Cancellation.h"

#include <vector>

namespace zephra {

namespace {

std::int64_t defaultMaxTokens(const std::string& model)
{
    return model.starts_with("claude-3") ? 8192 : 32000;
}

void writeCacheMarker(JSONWriter& writer)
{
    writer.key("cache_control").beginObject().key("type").string("ephemeral").endObject();
}

// The message's JSON form with the cache marker on its last block, or absent
// when its content does not end in an object.
std::optional<JSONValue> withMarkedLastBlock(const Message& message)
{
    JSONValue form = message.toJSON();
    const JSONObject* members = form.asObject();
    const JSONValue* content = members ? members->find("content") : nullptr;
    const JSONValue::Array* blocks = content ? content->asArray() : nullptr;
    if (!blocks || blocks->empty() || !blocks->back().asObject())
        return std::nullopt;
    JSONObject lastBlock = *blocks->back().asObject();
    lastBlock.set("cache_control", JSONValue::object({ { "type", "ephemeral" } }));
    JSONValue::Array markedBlocks = *blocks;
    markedBlocks.back() = JSONValue(std::move(lastBlock));
    JSONObject markedMessage = *members;
    markedMessage.set("content", JSONValue(std::move(markedBlocks)));
    return JSONValue(std::move(markedMessage));
}

std::string requestBody(const AnthropicProvider& provider, const ModelRequest& request)
{
    JSONWriter writer;
    writer.beginObject();
    writer.key("model").string(provider.model);
    writer.key("max_tokens").number(static_cast<double>(provider.maxTokens));
    writer.key("stream").boolean(true);
    if (request.effort)
        writer.key("output_config").beginObject().key("effort").string(toText(*request.effort)).endObject();
    if (!request.system.empty()) {
        writer.key("system").beginArray().beginObject();
        writer.key("type").string("text").key("text").string(request.system);
        if (provider.promptCaching)
            writeCacheMarker(writer);
        writer.endObject().endArray();
    }
    if (!request.tools.empty()) {
        writer.key("tools").beginArray();
        for (std::size_t i = 0; i < request.tools.size(); ++i) {
            const ToolSpec& tool = request.tools[i];
            writer.beginObject();
            writer.key("name").string(tool.name);
            writer.key("description").string(tool.description);
            writer.key("input_schema").value(tool.inputSchema);
            if (provider.promptCaching && i + 1 == request.tools.size())
                writeCacheMarker(writer);
            writer.endObject();
        }
        writer.endArray();
    }
    writer.key("messages").beginArray();
    for (std::size_t i = 0; i < request.messages.size(); ++i) {
        const Message& message = request.messages[i];
        std::optional<JSONValue> marked;
        if (provider.promptCaching && i + 1 == request.messages.size())
            marked = withMarkedLastBlock(message);
        if (marked)
            writer.value(*marked);
        else
            message.write(writer);
    }
    writer.endArray();
    writer.endObject();
    return writer.take();
}

} // namespace

AnthropicProvider::AnthropicProvider(std::string apiKey, std::string model, URL baseURL,
    std::optional<std::int64_t> maxTokens, bool promptCaching, std::shared_ptr<HTTPClient> session)
    : apiKey(std::move(apiKey))
    , model(std::move(model))
    , baseURL(std::move(baseURL))
    , maxTokens(maxTokens.value_or(defaultMaxTokens(this->model)))
    , promptCaching(promptCaching)
    , session(std::move(session))
{
}

HTTPRequest AnthropicProvider::makeURLRequest(const ModelRequest& request) const
{
    HTTPRequest http(baseURL.appendingPathComponent("v1/messages"), "POST");
    http.headers = {
        { "x-api-key", apiKey },
        { "anthropic-version", apiVersion },
        { "content-type", "application/json" },
        { "accept", "text/event-stream" },
    };
    http.body = requestBody(*this, request);
    // An idle limit, as the original platform's request time-out: a reply that
    // keeps streaming is never cut.
    http.idleTimeout = idleTimeout;
    http.connectTimeout = idleTimeout;
    http.totalTimeout.reset();
    // The request carries the API key.
    http.followRedirects = false;
    // Checked as it arrives, so the reader need not check each piece of text.
    http.checkUTF8 = true;
    return http;
}

ModelEventStream AnthropicProvider::stream(const ModelRequest& request) const
{
    auto open = [provider = *this, request](std::stop_token token) {
        auto response = provider.session->send(provider.makeURLRequest(request), token);
        if (response->status() != 200)
            throw providerErrorFromResponse(*response);
        return response;
    };
    return startProviderStream(std::move(open), std::make_unique<AnthropicStreamDecoder>());
}

} // namespace zephra
