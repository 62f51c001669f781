// A chat's log and snapshot files: any bytes split into records without
// throwing, and every record or snapshot that decodes writes back to a text
// that decodes to the same value.
#include "FuzzSupport.h"

#include "ZephraChat/ChatLocalStore.h"

using namespace zephra;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input = fuzz::bytes(data, size);
    for (const auto& record : ChatLocalStore::splitLog(input)) {
        if (!record)
            continue;
        auto again = ChatLocalStore::splitLog("\n" + record->json().serialized());
        if (again.size() != 1 || !again[0] || !(*again[0] == *record))
            fuzz::fail("a record writes back to itself");
    }
    try {
        const auto stored = ChatLocalStore::Stored::fromJSON(JSONValue::parse(input));
        if (!(ChatLocalStore::Stored::fromJSON(JSONValue::parse(stored.json().serialized())) == stored))
            fuzz::fail("a snapshot writes back to itself");
    } catch (const std::exception&) {
    }
    return 0;
}
