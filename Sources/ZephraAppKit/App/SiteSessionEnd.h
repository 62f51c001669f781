#pragma once

#include "ZephraModelKit/Support/HTTPClient.h"
#include "ZephraModelKit/Support/URL.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zephra {

// Ending the site's web session when a signed-in site view goes away: one GET
// to the site's "/auth/app/end" carrying that host's cookies, sent in the
// background and forgotten.
namespace SiteSessionEnd {

struct Cookie {
    std::string name;
    std::string value;
    std::string domain; // as the store keeps it, maybe with a leading dot
    bool operator==(const Cookie&) const = default;
};

// RFC 6265's domain match: the domain without a leading dot equals the host,
// or the host ends with "." and that domain. No host matches nothing.
bool domainMatches(const std::string& domain, const std::string& host);

// The request to send for a view opened on `home` with these cookies; none
// when no cookie's name begins with "sb-" or no end address can be formed.
std::optional<HTTPRequest> request(const URL& home, const std::vector<Cookie>& cookies);

// Sends it on a thread of the process's own, ignoring the answer; the thread
// ends with the process at the latest.
void send(HTTPRequest request, std::shared_ptr<HTTPClient> client = {});

} // namespace SiteSessionEnd

} // namespace zephra
