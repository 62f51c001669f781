// The gateway reply reader, fed one line per input line: whatever its fast
// path reads must be what the JSON parser reads, the fast path read in place
// must agree with it read line by line, and a reply of any bytes never escapes
// with anything but the reader's own outcome.
#include "FuzzSupport.h"

#include "Peers/GatewayReplyReference.h"
#include "ZephraModelKit/EventStreamLines.h"
#include "ZephraModelKit/JSONValue.h"
#include "ZephraModelKit/Service/GatewayReplyReader.h"

#include <deque>
#include <tuple>
#include <vector>

using namespace zephra;

namespace {

// The reply cut into lines first, and with the common lines read where they
// lie, gives the same events and the same end, whichever way this processor
// has of reading string literals; the body arrives in two pieces split where
// its first byte says.
void claimedAgreesWithCut(std::string_view body)
{
    std::size_t split = body.empty() ? 0 : static_cast<unsigned char>(body[0]) * body.size() / 256;
    auto expected = testing::decodeGatewayReply(body, split, false, jsonliteral::Decoder::portable);
    for (jsonliteral::Decoder decoder : jsonliteral::detail::availableDecoders()) {
        fuzz::require(testing::decodeGatewayReply(body, split, true, decoder) == expected,
            "claimed lines differ from cut ones");
        fuzz::require(testing::decodeGatewayReply(body, split, false, decoder) == expected,
            "the ways of reading literals differ");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view input = fuzz::bytes(data, size);
    claimedAgreesWithCut(input);
    GatewayReplyReader reader;
    std::vector<ModelEvent> events;
    while (!input.empty()) {
        auto end = input.find('\n');
        std::string_view line = input.substr(0, end);
        input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
        if (auto fast = reader.fastDelta(line)) {
            std::optional<JSONValue> value;
            try {
                value = JSONValue::parse(line);
            } catch (const JSONError&) {
                fuzz::fail("the fast path read a line the parser refuses");
            }
            const JSONValue* type = value->find("type");
            const JSONValue* text = value->find("text");
            fuzz::require(type && text && text->asString(), "the fast path read a line without type and text");
            ModelEvent expected = *type->asString() == "thinking_delta" ? ModelEvent::thinking(*text->asString())
                                                                         : ModelEvent::text(*text->asString());
            fuzz::require(*fast == expected, "the fast path differs from the parser");
        }
        if (!reader.read(line, events))
            break;
    }
    return 0;
}
