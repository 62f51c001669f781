#pragma once

#include "ZephraModelKit/Service/ZephraAuthorizedCall.h"
#include "ZephraModelKit/Support/URL.h"

namespace zephra {

// The signed-in account of the maker's service as the rest of the app sees
// it: where the service is and how to get a bearer token (any thread; throws
// when signed out or the refresh fails).
struct ZephraAccess {
    URL siteURL;
    AccessTokenProvider accessToken;
};

} // namespace zephra
