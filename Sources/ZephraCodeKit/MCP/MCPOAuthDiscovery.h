#pragma once

#include "ZephraModelKit/Support/URL.h"

namespace zephra {

// Discovery of a remote server's sign-in.
namespace MCPOAuthDiscovery {

// True for "https", and for "http" to this computer (localhost, 127.0.0.1,
// ::1), where nothing travels over a network.
bool isSecure(const URL& url);

} // namespace MCPOAuthDiscovery

} // namespace zephra
