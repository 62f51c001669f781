#include "ZephraCodeKit/MCP/MCPOAuthDiscovery.h"

#include "ZephraModelKit/Support/Text.h"

namespace zephra {

bool MCPOAuthDiscovery::isSecure(const URL& url)
{
    auto scheme = text::lowercased(url.scheme());
    if (scheme == "https")
        return true;
    if (scheme != "http")
        return false;
    auto host = url.host();
    return host && (*host == "localhost" || *host == "127.0.0.1" || *host == "::1" || *host == "[::1]");
}

} // namespace zephra
