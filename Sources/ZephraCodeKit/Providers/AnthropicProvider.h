#pragma once

#include "ZephraModelKit/ModelProvider.h"
#include "ZephraModelKit/Support/HTTPClient.h"
#include "ZephraModelKit/Support/URL.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

namespace zephra {

// The provider that talks to the Anthropic Messages API with the user's own
// key: one streamed POST to "v1/messages" per request, every event going
// through a fresh AnthropicStreamAssembler. Holds no state between requests and
// never retries; it only marks errors as retryable.
class AnthropicProvider final : public ModelProvider {
public:
    static constexpr const char* apiVersion = "2023-06-01";

    // Without `maxTokens`: 8192 for models whose name begins with "claude-3",
    // 32000 for every other.
    AnthropicProvider(std::string apiKey, std::string model, URL baseURL, std::optional<std::int64_t> maxTokens,
        bool promptCaching, std::shared_ptr<HTTPClient> session);

    ModelEventStream stream(const ModelRequest& request) const override;

    // Throws JSONError when a message or tool schema cannot be written.
    HTTPRequest makeURLRequest(const ModelRequest& request) const;

    std::string apiKey;
    std::string model;
    URL baseURL;
    std::int64_t maxTokens;
    bool promptCaching;
    std::shared_ptr<HTTPClient> session;
    // Seconds without a byte after which a request fails; tests shorten it.
    double idleTimeout = 600;
};

} // namespace zephra
