// The JSON reader and writer: whatever the reader accepts, the writer writes
// back as a document that reads as the same value and writes the same again.
#include "FuzzSupport.h"

#include "ZephraModelKit/JSONValue.h"

using namespace zephra;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    JSONValue value;
    try {
        value = JSONValue::parse(fuzz::bytes(data, size));
    } catch (const JSONError&) {
        return 0;
    }
    for (int variant = 0; variant < 4; ++variant) {
        JSONWriteOptions options;
        options.pretty = variant & 1;
        options.sortedKeys = variant & 2;
        options.escapeSlashes = variant == 3;
        std::string written;
        try {
            written = value.serialized(options);
        } catch (const JSONError&) {
            fuzz::fail("a parsed value cannot be written");
        }
        JSONValue again;
        try {
            again = JSONValue::parse(written);
        } catch (const JSONError&) {
            fuzz::fail("the writer's output does not parse");
        }
        fuzz::require(again == value, "the round trip changed the value");
        fuzz::require(again.serialized(options) == written, "writing is not stable");
    }
    return 0;
}
