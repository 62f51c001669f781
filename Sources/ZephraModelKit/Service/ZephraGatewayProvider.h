#pragma once

#include "ZephraModelKit/ModelProvider.h"
#include "ZephraModelKit/Service/GatewayHistory.h"
#include "ZephraModelKit/Service/HTTPCallEvent.h"
#include "ZephraModelKit/Service/ZephraAuthorizedCall.h"
#include "ZephraModelKit/Support/HTTPClient.h"
#include "ZephraModelKit/Support/URL.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

namespace zephra {

// The model back end that reaches the models through the maker's service: one
// authorised POST to "api/v1/agent/messages" per request, whose reply is a
// stream of newline-delimited JSON objects turned into model events in the
// order they come. History the service cannot verify goes out folded into a
// transcript (GatewayHistory); after a 422 "history_unverified" the request is
// resent once, folded, and the shared `trust` remembers the refusal.
//
// A value type: copies are independent except for the shared `trust`. The
// application wraps it in a RetryingProvider.
class ZephraGatewayProvider final : public ModelProvider {
public:
    static constexpr const char* route = "api/v1/agent/messages";

    // `kind` is "main" or "subagent". `trust` is shared by the providers of
    // one session's main agent; a fresh one elsewhere.
    ZephraGatewayProvider(URL baseURL, std::string modelID, std::string sessionID, std::string kind,
        std::optional<std::string> effort, std::optional<std::int64_t> maxOutputTokens,
        std::optional<std::int64_t> maxCreditsPerTurn, AccessTokenProvider accessToken,
        std::shared_ptr<HTTPClient> session, std::shared_ptr<HistoryTrust> trust,
        HTTPCallObserver observe = HTTPCallMonitor::post);

    // Every failure arrives through the stream; dropping it cancels the work.
    ModelEventStream stream(const ModelRequest& request) const override;

    // The request body with history folded before `untrustedBefore`. Throws
    // JSONError when a message cannot be written.
    std::string makeBody(const ModelRequest& request, std::int64_t untrustedBefore) const;

    URL baseURL;
    std::string modelID;
    std::string sessionID;
    std::string kind;
    std::optional<std::string> effort;
    std::optional<std::int64_t> maxOutputTokens;
    std::optional<std::int64_t> maxCreditsPerTurn;
    AccessTokenProvider accessToken;
    std::shared_ptr<HTTPClient> session;
    std::shared_ptr<HistoryTrust> trust;
    HTTPCallObserver observe;
    // Seconds without a byte after which the transfer fails; tests shorten it.
    double timeoutInterval = 60;

private:
    std::unique_ptr<HTTPResponse> openWithHistory(const ModelRequest& request, std::stop_token token) const;
    std::unique_ptr<HTTPResponse> open(std::string body, std::stop_token token) const;
};

} // namespace zephra
