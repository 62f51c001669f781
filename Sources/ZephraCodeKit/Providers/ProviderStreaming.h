#pragma once

#include "ZephraModelKit/EventStreamLines.h"
#include "ZephraModelKit/ModelProvider.h"
#include "ZephraModelKit/ProviderError.h"
#include "ZephraModelKit/Support/HTTPClient.h"

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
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

// Turns a reply's body into model events, piece by piece.
class ModelReplyDecoder {
public:
    virtual ~ModelReplyDecoder() = default;
    // Appends the events of the next piece of the body. False when the reply
    // is complete before the body ends (the rest is not read).
    virtual bool feed(std::string_view bytes, std::deque<ModelEvent>& events) = 0;
    // After the last piece, or after `feed` said the reply is complete.
    virtual void finish(std::deque<ModelEvent>& events) = 0;
};

// Sends the request; returns the response when its status is a success and
// throws (a ProviderError) otherwise.
using ProviderReplyOpener = std::function<std::unique_ptr<HTTPResponse>(std::stop_token token)>;

// As above, with the work split in two: a task of its own sends the request at
// once and ends at the response head; the body is then read, and turned into
// events by `decoder`, on the consumer's thread inside `next`. The consumer so
// frees only what its own thread made, event by event (see `Channel::pull`);
// what it has not read yet waits in the HTTP client. The stream ends as above;
// a failure of the decoder ends it the same way, after the events decoded
// before it. A stop token given to `next` that fires during a read ends the
// transfer: the stream then ends without error and without a stop event.
ModelEventStream startProviderStream(ProviderReplyOpener open, std::unique_ptr<ModelReplyDecoder> decoder);

// The payload of a "data:" line with spaces and tabs trimmed; absent for every
// other line.
std::optional<std::string_view> eventStreamData(std::string_view line);

// Reads a failed answer's body (at most 65,537 bytes) and classifies it.
// 408, 429 and every status from 500 up are retryable.
ProviderError providerErrorFromResponse(HTTPResponse& response);
ProviderError providerErrorFromBody(std::string_view body, int status);

} // namespace zephra
