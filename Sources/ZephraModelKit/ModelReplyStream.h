#pragma once

#include "ZephraModelKit/EventStreamLines.h"
#include "ZephraModelKit/ModelProvider.h"
#include "ZephraModelKit/ProviderError.h"
#include "ZephraModelKit/Support/HTTPClient.h"

#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

// The road every streamed model reply takes: the request goes out on a task
// of its own, the body is read and decoded on the consumer's thread. Shared
// by the direct providers and the service's gateway; lines are cut by
// EventStreamLines.
namespace zephra {

// Turns a reply's body into model events, piece by piece.
class ModelReplyDecoder {
public:
    virtual ~ModelReplyDecoder() = default;
    // Appends the events of the next piece of the body. False when the reply
    // is complete before the body ends (the rest is not read). `knownUTF8`:
    // the HTTP client checked that the body so far is UTF-8 (see
    // HTTPResponse::bodyIsUTF8), so what the decoder takes from it whole
    // needs no check of its own.
    virtual bool feed(std::string_view bytes, ValueQueue<ModelEvent>& events, bool knownUTF8) = 0;
    // After the last piece, or after `feed` said the reply is complete. May
    // throw, to fail the stream after the events appended before.
    virtual void finish(ValueQueue<ModelEvent>& events) = 0;
    // Reading the body failed (a stop aside) with `failure`, which then ends
    // the stream; `finish` is not called.
    virtual void readFailed(const std::exception_ptr& failure) { (void)failure; }
};

// Sends the request; returns the response when its status is a success and
// throws (a ProviderError) otherwise.
using ProviderReplyOpener = std::function<std::unique_ptr<HTTPResponse>(std::stop_token token)>;

// A task of its own sends the request at once and ends at the response head;
// the body is then read, and turned into events by `decoder`, on the
// consumer's thread inside `next`. The consumer so frees only what its own
// thread made, event by event (see `Channel::pull`); what it has not read yet
// waits in the HTTP client.
//
// A normal end finishes the stream; a ProviderError ends it unchanged;
// anything else becomes a network error with the failure's description. A
// failure of the decoder ends it the same way, after the events decoded
// before it. Our own cancellation (dropping the stream, or a stop token given
// to `next` that fires during a read) ends the transfer: the stream then ends
// without error and without a stop event.
ModelEventStream startProviderStream(ProviderReplyOpener open, std::unique_ptr<ModelReplyDecoder> decoder);

// The payload of a "data:" line with spaces and tabs trimmed; absent for every
// other line.
std::optional<std::string_view> eventStreamData(std::string_view line);

// The first 65,537 bytes of a failed answer's body; a failure while reading
// only ends the reading (a stop is thrown).
std::string failedReplyBody(HTTPResponse& response);

// Reads a failed answer's body (failedReplyBody) and classifies it. 408, 429
// and every status from 500 up are retryable.
ProviderError providerErrorFromResponse(HTTPResponse& response);
ProviderError providerErrorFromBody(std::string_view body, int status);

} // namespace zephra
