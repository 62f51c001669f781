#include "ZephraCodeKit/Providers/ProviderStreaming.h"

#include "ZephraModelKit/Support/Cancellation.h"
#include "ZephraModelKit/Support/Text.h"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

std::size_t findLineBreak(std::string_view bytes, std::size_t from)
{
    const char* data = bytes.data();
    std::size_t size = bytes.size();
    std::size_t at = from;
#if defined(__SSE2__)
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i cr = _mm_set1_epi8('\r');
    for (; at + 16 <= size; at += 16) {
        __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
        unsigned breaks = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(chunk, lf), _mm_cmpeq_epi8(chunk, cr))));
        if (breaks)
            return at + static_cast<unsigned>(__builtin_ctz(breaks));
    }
#else
    // Eight bytes at a time: a CR or LF leaves a zero byte in one of the XORed words.
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    constexpr std::uint64_t highs = 0x8080808080808080ULL;
    for (; at + 8 <= size; at += 8) {
        std::uint64_t word;
        std::memcpy(&word, data + at, 8);
        std::uint64_t lf = word ^ (ones * '\n');
        std::uint64_t cr = word ^ (ones * '\r');
        if (((lf - ones) & ~lf & highs) | ((cr - ones) & ~cr & highs))
            break;
    }
#endif
    for (; at < size; ++at) {
        if (data[at] == '\n' || data[at] == '\r')
            return at;
    }
    return size;
}

std::optional<std::string> EventStreamLines::finish()
{
    m_skipLF = false;
    if (m_partial.empty())
        return std::nullopt;
    return std::exchange(m_partial, {});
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
