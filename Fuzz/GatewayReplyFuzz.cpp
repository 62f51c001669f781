// The gateway reply reader, fed one line per input line: whatever its fast
// path reads must be what the JSON parser reads, and a reply of any bytes
// never escapes with anything but the reader's own outcome.
#include "FuzzSupport.h"

#include "ZephraModelKit/JSONValue.h"
#include "ZephraModelKit/Service/GatewayReplyReader.h"

#include <vector>

using namespace zephra;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view input = fuzz::bytes(data, size);
    GatewayReplyReader reader;
    std::vector<ModelEvent> events;
    while (!input.empty()) {
        auto end = input.find('\n');
        std::string_view line = input.substr(0, end);
        input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
        if (auto fast = GatewayReplyReader::fastDelta(line)) {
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
