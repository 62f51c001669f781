#include "ZephraModelKit/ModelReplyStream.h"

#include "ZephraModelKit/Support/Cancellation.h"
#include "ZephraModelKit/Support/UTF8.h"
#include "ZephraModelKit/Support/Text.h"

#include <algorithm>

namespace zephra {

namespace {

// A ProviderError passes unchanged; anything else becomes a network error.
std::exception_ptr asProviderFailure(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const ProviderError&) {
        return failure;
    } catch (const std::exception& error) {
        return std::make_exception_ptr(ProviderError::network(error.what()));
    } catch (...) {
        return std::make_exception_ptr(ProviderError::network("unknown error"));
    }
}

// Sends the request on a task of its own, at once, and reads the body on the
// consumer's thread as it asks for events. The HTTP client buffers what the
// consumer has not read yet; reading it here hands the buffers back and forth
// instead of allocating one per network read.
class ReplySource final : public Channel<ModelEvent>::Source {
public:
    ReplySource(ProviderReplyOpener open, std::unique_ptr<ModelReplyDecoder> decoder)
        : m_opening(startOpening(std::move(open), m_stop))
        , m_decoder(std::move(decoder))
    {
    }

    ~ReplySource() override
    {
        m_stop.request_stop();
        m_response.reset();
        m_opening.cancel();
    }

    bool fill(ValueQueue<ModelEvent>& ready, const std::stop_token& token) override
    {
        // A stopped read ends the transfer; the stream then ends without an
        // error and without a stop event.
        if (m_cancelled)
            return false;
        try {
            if (!m_response && !open(token))
                return false;
            if (m_decoded == m_piece.size()) {
                m_piece.clear();
                m_decoded = 0;
            }
            if ((m_decoded < m_piece.size() || read(token)) && m_decoder->feed(nextSlice(), ready, m_response->bodyIsUTF8()))
                return true;
            // Nothing more will be read: the transfer ends now.
            m_response.reset();
            m_decoder->finish(ready);
            return false;
        } catch (const CancellationError&) {
            m_cancelled = true;
            m_stop.request_stop();
            m_response.reset();
            m_opening.cancel();
            throw;
        } catch (...) {
            m_response.reset();
            std::rethrow_exception(asProviderFailure(std::current_exception()));
        }
    }

private:
    using Opening = Channel<std::unique_ptr<HTTPResponse>>;

    static Opening startOpening(ProviderReplyOpener open, std::stop_source stop)
    {
        return Opening::produce([open = std::move(open), stop](ChannelSender<std::unique_ptr<HTTPResponse>>& out) mutable {
            // Dropping the stream while the request is on its way stops it.
            std::stop_callback relay(out.stopToken(), [&stop] { stop.request_stop(); });
            try {
                out.send(open(stop.get_token()));
                out.finish();
            } catch (const CancellationError&) {
                out.finish();
            } catch (...) {
                out.fail(asProviderFailure(std::current_exception()));
            }
        });
    }

    // The next part of the piece read, to decode. A piece can hold
    // thousands of events; decoding it a part at a time keeps the events
    // alive at once few, so the allocator recycles their memory from its
    // per-thread cache as the consumer frees them (glibc keeps seven blocks
    // of a size per thread: a part of about a dozen events stays within it).
    // A part ends after a line feed where there is one, so no line is cut in
    // two.
    std::string_view nextSlice()
    {
        constexpr std::size_t sliceSize = 1024;
        std::size_t start = m_decoded;
        std::size_t end = m_piece.size();
        if (end - start > sliceSize) {
            std::size_t lineFeed = m_piece.find('\n', start + sliceSize - 1);
            if (lineFeed != std::string::npos)
                end = lineFeed + 1;
        }
        m_decoded = end;
        return std::string_view(m_piece).substr(start, end - start);
    }

    // The next piece of the body into `m_piece`; false at its end. A stop of
    // `token` ends the wait (only a wait: decoding what was read never blocks).
    bool read(const std::stop_token& token)
    {
        std::stop_callback relay(token, [this] { m_stop.request_stop(); });
        try {
            return m_response->readChunk(m_piece);
        } catch (const CancellationError&) {
            throw;
        } catch (...) {
            m_decoder->readFailed(std::current_exception());
            throw;
        }
    }

    // Waits for the response head. False when the request was stopped.
    bool open(const std::stop_token& token)
    {
        auto response = m_opening.next(token);
        if (!response)
            return false;
        m_response = std::move(*response);
        return true;
    }

    std::stop_source m_stop; // stops the request and the reading
    Opening m_opening;
    std::unique_ptr<HTTPResponse> m_response;
    std::unique_ptr<ModelReplyDecoder> m_decoder;
    std::string m_piece;
    std::size_t m_decoded = 0; // how much of `m_piece` was decoded
    bool m_cancelled = false;
};

} // namespace

ModelEventStream startProviderStream(ProviderReplyOpener open, std::unique_ptr<ModelReplyDecoder> decoder)
{
    return ModelEventStream::pull(std::make_unique<ReplySource>(std::move(open), std::move(decoder)));
}

std::optional<std::string_view> eventStreamData(std::string_view line)
{
    constexpr std::string_view prefix = "data:";
    if (!line.starts_with(prefix))
        return std::nullopt;
    return text::trimmingSpacesAndTabs(line.substr(prefix.size()));
}

std::string failedReplyBody(HTTPResponse& response)
{
    constexpr std::size_t limit = 65536;
    std::string body;
    try {
        while (body.size() <= limit && response.readChunk(body)) { }
    } catch (const CancellationError&) {
        throw;
    } catch (const std::exception&) {
        // A failure while reading only ends the reading; what came is used.
    }
    if (body.size() > limit + 1)
        body.resize(limit + 1);
    return body;
}

ProviderError providerErrorFromResponse(HTTPResponse& response)
{
    return providerErrorFromBody(failedReplyBody(response), response.status());
}

ProviderError providerErrorFromBody(std::string_view body, int status)
{
    bool retryable = status == 408 || status == 429 || status >= 500;
    std::optional<JSONValue> parsed;
    try {
        parsed = JSONValue::parse(body);
    } catch (const JSONError&) {
    }
    if (parsed) {
        if (auto* error = parsed->find("error")) {
            auto* type = error->find("type");
            auto* message = error->find("message");
            return ProviderError::api(status,
                type && type->asString() ? *type->asString() : "api_error",
                message && message->asString() ? *message->asString() : "unknown error", retryable);
        }
    }
    std::string message = utf8::decodeLossy(body.substr(0, 200));
    if (message.empty())
        message = "HTTP " + std::to_string(status);
    return ProviderError::api(status, "http_error", std::move(message), retryable);
}

} // namespace zephra
