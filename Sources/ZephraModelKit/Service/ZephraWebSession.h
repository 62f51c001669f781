#pragma once

#include "ZephraModelKit/Service/ZephraAuthorizedCall.h"

#include <optional>
#include <stop_token>
#include <string_view>

// Account pages of the service's web site, shown inside the application's
// window without a second sign-in.
namespace zephra::ZephraWebSession {

// The header that tells the site a page is shown inside the app's window.
inline constexpr std::string_view appWindowHeader = "x-zephra-app-window";

// A signed https address that opens a web session and leads to `page` (a path
// on the site such as "/conta"). Fails with ProviderError::invalidResponse(
// "the account page link is missing") when the reply holds no https address.
URL url(std::string_view page, const ServiceAccess& access, std::stop_token token = {});

// "/auth/app/end" on the scheme, host and port of `url`.
std::optional<URL> endURL(const URL& url);

} // namespace zephra::ZephraWebSession
