// The site's configuration document and its stored form: a document that
// reads is version 1 with a key, and what is read stores and reads back
// equal; any stored form that reads does too.
#include "FuzzSupport.h"

#include "ZephraAppKit/Account/ServiceConfig.h"
#include "ZephraModelKit/JSONValue.h"

using namespace zephra;

namespace {

void requireStoredRoundTrip(const ServiceConfig& config)
{
    auto stored = config.storedJSON();
    auto again = ServiceConfig::fromStoredJSON(JSONValue::parse(stored.serialized()));
    fuzz::require(again && *again == config, "a stored configuration reads back as another");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto text = fuzz::bytes(data, size);
    if (auto config = ServiceConfig::fromDocument(text)) {
        auto document = JSONValue::parse(text);
        const JSONValue* version = document.find("version");
        fuzz::require(version && version->intValue() == 1, "a document of another version was read");
        fuzz::require(!config->publishableKey.empty(), "a document without a key was read");
        requireStoredRoundTrip(*config);
    }
    try {
        if (auto stored = ServiceConfig::fromStoredJSON(JSONValue::parse(text)))
            requireStoredRoundTrip(*stored);
    } catch (const JSONError&) {
    }
    return 0;
}
