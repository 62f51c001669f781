// The Messages API stream assembler, fed one "data:" payload per input line:
// the fast path for raw payloads must give what parsing and consuming gives,
// failures included, and nothing else may escape.
#include "FuzzSupport.h"

#include "ZephraCodeKit/Providers/AnthropicStreamAssembler.h"
#include "ZephraModelKit/ProviderError.h"

#include <optional>
#include <variant>

using namespace zephra;

namespace {

using Outcome = std::variant<std::optional<ModelEvent>, ProviderError>;

template<typename Step>
Outcome outcome(Step step)
{
    try {
        return step();
    } catch (const ProviderError& error) {
        return error;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view input = fuzz::bytes(data, size);
    AnthropicStreamAssembler fast;
    AnthropicStreamAssembler parsed;
    bool failed = false;
    while (!input.empty() && !failed) {
        auto end = input.find('\n');
        std::string_view payload = input.substr(0, end);
        input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
        std::optional<JSONValue> value;
        try {
            value = JSONValue::parse(payload);
        } catch (const JSONError&) {
        }
        auto viaPayload = outcome([&] { return fast.consumePayload(payload); });
        auto viaValue = outcome([&]() -> std::optional<ModelEvent> {
            return value ? parsed.consume(*value) : std::nullopt;
        });
        fuzz::require(viaPayload == viaValue, "consumePayload differs from parse and consume");
        failed = std::holds_alternative<ProviderError>(viaPayload);
    }
    if (!failed) {
        auto finished = outcome([&] { return fast.finish(); });
        fuzz::require(finished == outcome([&] { return parsed.finish(); }), "finish differs");
        auto ended = outcome([&] { return fast.endOfStream(); });
        fuzz::require(ended == outcome([&] { return parsed.endOfStream(); }), "endOfStream differs");
    }
    return 0;
}
