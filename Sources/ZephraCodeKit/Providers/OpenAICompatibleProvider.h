#pragma once

#include "ZephraModelKit/JSONValue.h"
#include "ZephraModelKit/Message.h"
#include "ZephraModelKit/ModelProvider.h"
#include "ZephraModelKit/Support/HTTPClient.h"
#include "ZephraModelKit/Support/URL.h"

#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace zephra {

// The provider for every service that speaks streamed chat completions with the
// user's own key: OpenRouter, the OpenAI API and other compatible endpoints.
// One POST to "chat/completions" per request; each "data:" chunk goes through
// an OpenAIStreamAssembler. Holds no state between requests.
class OpenAICompatibleProvider final : public ModelProvider {
public:
    // The host that takes "max_completion_tokens" instead of "max_tokens".
    static constexpr std::string_view openAIHost = "api.openai.com";
    // Hosts ending with this take reasoning as {"effort": E}.
    static constexpr std::string_view openRouterDomain = "openrouter.ai";
    static const URL& openRouterBaseURL(); // https://openrouter.ai/api/v1

    OpenAICompatibleProvider(std::string apiKey, std::string model, URL baseURL, HTTPHeaders extraHeaders,
        std::int64_t maxTokens, std::shared_ptr<HTTPClient> session);

    ModelEventStream stream(const ModelRequest& request) const override;

    // Throws JSONError when the body or a tool call's arguments cannot be written.
    HTTPRequest makeURLRequest(const ModelRequest& request) const;
    // The conversation as chat messages, the system prompt first when there is one.
    static JSONValue::Array wireMessages(std::string_view system, const std::vector<Message>& messages);

    std::string apiKey;
    std::string model;
    URL baseURL;
    // Set after the fixed headers, in order; a later name replaces an earlier
    // one regardless of case.
    HTTPHeaders extraHeaders;
    std::int64_t maxTokens;
    std::shared_ptr<HTTPClient> session;
    // Seconds without a byte after which a request fails; tests shorten it.
    double idleTimeout = 600;
};

} // namespace zephra
