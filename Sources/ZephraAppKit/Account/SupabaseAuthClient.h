#pragma once

#include "ZephraAppKit/Account/AuthSession.h"
#include "ZephraAppKit/Account/ServiceConfig.h"
#include "ZephraModelKit/JSONValue.h"
#include "ZephraModelKit/Support/Dates.h"

#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>

namespace zephra {

class HTTPClient;

// The stateless client of the authentication service's REST API under the
// configuration's `supabaseURL`. Every call blocks on one request and throws
// AccountError (or CancellationError when `token` fires), except signOut,
// which never fails. Copies may be used from any thread.
class SupabaseAuthClient {
public:
    SupabaseAuthClient(ServiceConfig config, std::shared_ptr<HTTPClient> session, Clock now = defaultClock());

    const ServiceConfig& config() const { return m_config; }

    // Asks the service to e-mail a six-digit code. Unknown accounts and closed
    // sign-ups end as if a code had been sent.
    void requestCode(std::string_view email, std::stop_token token = {}) const;
    AuthSession verify(std::string_view email, std::string_view code, std::stop_token token = {}) const;
    AuthSession verifyTokenHash(std::string_view tokenHash, std::string_view type, std::stop_token token = {}) const;
    AuthSession refresh(std::string_view refreshToken, std::stop_token token = {}) const;
    // Revokes the session; the outcome is ignored.
    void signOut(std::string_view accessToken, std::stop_token token = {}) const;

    // Trimmed of white space and line breaks, lower-cased.
    static std::string normalizedEmail(std::string_view email);
    static bool isValidEmail(std::string_view normalized);
    // The code's numbers in order, decimal digits of any script as ASCII;
    // absent unless exactly six digits remain.
    static std::optional<std::string> codeDigits(std::string_view code);

    // Readers of replies.
    AuthSession parseSession(std::string_view body) const;
    static std::string errorCode(std::string_view body);
    static std::optional<std::string> message(std::string_view body);

private:
    std::pair<int, std::string> post(std::string_view path, std::optional<std::string> query, const JSONValue& body,
        std::optional<std::string_view> bearer, const std::stop_token& token) const;

    ServiceConfig m_config;
    std::shared_ptr<HTTPClient> m_session;
    Clock m_now;
};

} // namespace zephra
