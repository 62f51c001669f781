#pragma once

#include "ZephraModelKit/JSONValue.h"
#include "ZephraModelKit/Support/URL.h"

#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace zephra {

class HTTPClient;

// The site's configuration: where its web application and the outside
// authentication service answer, the service's public client key and the
// model gateway's path.
struct ServiceConfig {
    URL appURL;
    URL supabaseURL;
    std::string publishableKey;
    std::string gatewayPath;

    bool operator==(const ServiceConfig&) const = default;

    // GET "api/v1/config" below the site. Blocks; throws AccountError, or
    // CancellationError when `token` fires.
    static ServiceConfig discover(const URL& site, HTTPClient& session, std::stop_token token = {});
    // https, or plain http to localhost, 127.0.0.1 or ::1.
    static bool isSecureOrLocal(const URL& url);

    // The stored form: "appURL", "supabaseURL", "publishableKey", "gatewayPath".
    JSONValue storedJSON() const;
    static std::optional<ServiceConfig> fromStoredJSON(const JSONValue& value);
    // The site's document ("version" 1, "appUrl", "supabaseUrl",
    // "supabasePublishableKey", "gatewayPath"); absent when it does not read.
    static std::optional<ServiceConfig> fromDocument(std::string_view body);
};

} // namespace zephra
