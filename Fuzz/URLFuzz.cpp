// URLs: whatever parses keeps parsing through every change the project makes
// to it, naming the same host. An origin, a resolved reference, an appended
// component and new query items all parse, and an origin names the host and
// port of its URL (a decoded host glued back as text may name another). Query
// items written into a URL read back as they were.
#include "FuzzSupport.h"

#include "ZephraCodeKit/MCP/MCPOAuthDiscovery.h"
#include "ZephraModelKit/Support/URL.h"

using namespace zephra;

namespace {

URL reparsed(const URL& url, const char* property)
{
    auto again = URL::parse(url.text());
    fuzz::require(again.has_value(), property);
    return *again;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto [text, reference] = fuzz::split(fuzz::bytes(data, size));
    auto url = URL::parse(text);
    if (!url)
        return 0;
    if (auto origin = MCPOAuthDiscovery::origin(*url)) {
        auto parsed = URL::parse(*origin);
        fuzz::require(parsed.has_value(), "an origin does not parse");
        fuzz::require(parsed->host() == url->host(), "an origin names another host");
        fuzz::require(parsed->port() == url->port(), "an origin names another port");
        fuzz::require(MCPOAuthDiscovery::origin(*parsed) == origin, "an origin's origin differs");
    }
    auto resolved = url->resolving(reference);
    if (resolved)
        reparsed(*resolved, "a resolved URL does not parse");
    // An absolute reference is followed to its own host.
    if (auto absolute = URL::parse(reference); absolute && resolved)
        fuzz::require(resolved->host() == absolute->host(), "following an absolute URL went to another host");
    auto appended = url->appendingPathComponent(reference);
    fuzz::require(reparsed(appended, "an appended URL does not parse").host() == url->host(),
        "appending a component changed the host");
    std::vector<std::pair<std::string, std::string>> items { { std::string(reference), std::string(text) } };
    auto queried = url->withQueryItems(items);
    fuzz::require(reparsed(queried, "a URL with query items does not parse").host() == url->host(),
        "query items changed the host");
    fuzz::require(queried == *url || queried.queryItems() == items, "query items read back as others");
    return 0;
}
