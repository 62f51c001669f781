// The OAuth discovery's readers of outside text: a Bearer challenge's
// parameters and the origin of a URL. A parameter's value is always a piece of
// the header itself, found wherever the name stands in any ASCII case (the
// grammar is ASCII: letters that change length when lower-cased must not move
// what is read); an origin parses and names its URL's host; a followed
// metadata address is secure.
#include "FuzzSupport.h"

#include "ZephraCodeKit/MCP/MCPOAuthDiscovery.h"

using namespace zephra;

namespace {

std::string flippedASCIICase(std::string_view text)
{
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
        else if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto [name, header] = fuzz::split(fuzz::bytes(data, size));
    std::string challenge(header);
    auto value = MCPOAuthDiscovery::parameter(name, challenge);
    if (value)
        fuzz::require(challenge.find(*value) != std::string::npos, "a parameter's value is not in the header");
    // Names and the scheme compare in any ASCII case; values keep theirs.
    auto flipped = MCPOAuthDiscovery::parameter(flippedASCIICase(name), challenge);
    fuzz::require(flipped.has_value() == value.has_value() && (!value || *flipped == *value),
        "a parameter name in another case reads another value");

    if (auto metadata = MCPOAuthDiscovery::resourceMetadataURL(challenge)) {
        fuzz::require(MCPOAuthDiscovery::isSecure(*metadata), "an insecure metadata address is followed");
        if (auto origin = MCPOAuthDiscovery::origin(*metadata)) {
            auto parsed = URL::parse(*origin);
            fuzz::require(parsed && parsed->host() == metadata->host(), "an origin names another host");
        }
    }
    return 0;
}
