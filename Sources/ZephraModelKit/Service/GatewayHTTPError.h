#pragma once

#include "ZephraModelKit/ProviderError.h"

#include <string_view>

namespace zephra {

// The one mapping from a refused service reply (status and body, possibly cut
// short by the caller) to the `api` case of ProviderError.
namespace GatewayHTTPError {
ProviderError make(std::string_view data, int status);
} // namespace GatewayHTTPError

} // namespace zephra
