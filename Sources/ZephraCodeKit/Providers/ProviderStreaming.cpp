#include "ZephraCodeKit/Providers/ProviderStreaming.h"

#include "ZephraModelKit/Support/Cancellation.h"
#include "ZephraModelKit/Support/Text.h"

namespace zephra {

ModelEventStream startProviderStream(ProviderStreamBody body)
{
    return ModelEventStream::produce([body = std::move(body)](ChannelSender<ModelEvent>& out) {
        auto token = out.stopToken();
        try {
            body(out, token);
            out.finish();
        } catch (const CancellationError&) {
            out.finish();
        } catch (const ProviderError&) {
            out.fail(std::current_exception());
        } catch (const std::exception& error) {
            out.fail(std::make_exception_ptr(ProviderError::network(error.what())));
        } catch (...) {
            out.fail(std::make_exception_ptr(ProviderError::network("unknown error")));
        }
    });
}

std::optional<std::string_view> eventStreamData(std::string_view line)
{
    constexpr std::string_view prefix = "data:";
    if (!line.starts_with(prefix))
        return std::nullopt;
    return text::trimmingSpacesAndTabs(line.substr(prefix.size()));
}

ProviderError providerErrorFromResponse(HTTPResponse& response)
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
    return providerErrorFromBody(body, response.status());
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
    std::string message = text::decodeUTF8Lossy(body.substr(0, 200));
    if (message.empty())
        message = "HTTP " + std::to_string(status);
    return ProviderError::api(status, "http_error", std::move(message), retryable);
}

} // namespace zephra
