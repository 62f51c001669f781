#pragma once

#include "ZephraModelKit/EventStreamLines.h"
#include "ZephraModelKit/ModelProvider.h"
#include "ZephraModelKit/ProviderError.h"
#include "ZephraModelKit/Support/HTTPClient.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

// Pieces shared by the direct model providers: running a reply on its own task,
// reading event-stream data lines, and reading error answers. Lines are cut by
// EventStreamLines, which the gateway provider shares.
namespace zephra {

// Runs `body` on a task of its own and ends the stream by what happened: a
// normal return finishes it; our own cancellation finishes it without error
// and without a stop event; a ProviderError ends it unchanged; anything else
// becomes a network error with the failure's description.
using ProviderStreamBody = std::function<void(ChannelSender<ModelEvent>& out, std::stop_token token)>;
ModelEventStream startProviderStream(ProviderStreamBody body);

// The payload of a "data:" line with spaces and tabs trimmed; absent for every
// other line.
std::optional<std::string_view> eventStreamData(std::string_view line);

// Reads a failed answer's body (at most 65,537 bytes) and classifies it.
// 408, 429 and every status from 500 up are retryable.
ProviderError providerErrorFromResponse(HTTPResponse& response);
ProviderError providerErrorFromBody(std::string_view body, int status);

} // namespace zephra
