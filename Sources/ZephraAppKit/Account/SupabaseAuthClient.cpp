/*
 * Calls the authentication service's REST endpoints to request an e-mail code, verify a code or
 * token hash, refresh a session and sign out. Each call goes through `post`, which builds the
 * address under `supabaseURL`, and sends the JSON body with the publishable key as "apikey" and an
 * optional bearer. It returns the status and the body whatever the status. Each caller then maps
 * statuses to AccountError kinds, and a success body goes through `parseSession`, which uses the
 * clock `m_now` only to work out the expiry.
 */
#include "ZephraAppKit/Account/SupabaseAuthClient.h"

#include "ZephraAppKit/Account/AccountError.h"
#include "ZephraModelKit/Support/Cancellation.h"
#include "ZephraModelKit/Support/HTTPClient.h"
#include "ZephraModelKit/Support/Regex.h"
#include "ZephraModelKit/Support/Text.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <array>
#include <cmath>

namespace zephra {

namespace {

// 10000-01-01T00:00:00Z: the first moment a four-digit year cannot write.
constexpr double latestStorableUnixSeconds = 253402300800;

// Error codes after which `requestCode` returns as if the code had been sent.
constexpr std::array unknownAccountCodes { "otp_disabled", "signup_disabled", "user_not_found", "email_not_found" };

// The service's own message is preferred; without one the error reads, for example, "HTTP 500".
AccountError statusError(int status, std::string_view body)
{
    if (auto text = SupabaseAuthClient::message(body))
        return AccountError::server(*text);
    return AccountError::server("HTTP " + std::to_string(status));
}

bool isSuccess(int status) { return status >= 200 && status <= 299; }

// A body that is not JSON reads as absent, so the reply readers treat it like a reply without the
// member they want.
std::optional<JSONValue> parsed(std::string_view body)
{
    try {
        return JSONValue::parse(body);
    } catch (const JSONError&) {
        return std::nullopt;
    }
}

} // namespace

// A null clock is replaced by the default one, so `m_now` can always be called.
SupabaseAuthClient::SupabaseAuthClient(ServiceConfig config, std::shared_ptr<HTTPClient> session, Clock now)
    : m_config(std::move(config))
    , m_session(std::move(session))
    , m_now(now ? std::move(now) : defaultClock())
{
}

std::string SupabaseAuthClient::normalizedEmail(std::string_view email)
{
    return text::lowercased(text::trimmingWhitespaceAndNewlines(email));
}

bool SupabaseAuthClient::isValidEmail(std::string_view normalized)
{
    static const Regex pattern(R"([^@\s]+@[^@\s]+\.[^@\s]+)");
    return pattern.matchesWhole(normalized);
}

std::optional<std::string> SupabaseAuthClient::codeDigits(std::string_view code)
{
    // Any script's digits count, and go out as ASCII: the service compares
    // the ASCII code it sent.
    std::string digits;
    // U8_NEXT advances `offset` past each scalar, one to four bytes at a time.
    int32_t offset = 0;
    const auto* bytes = reinterpret_cast<const uint8_t*>(code.data());
    const auto length = static_cast<int32_t>(code.size());
    while (offset < length) {
        UChar32 scalar;
        U8_NEXT(bytes, offset, length, scalar);
        // Ill-formed UTF-8 yields a negative scalar and is skipped.
        if (scalar < 0)
            continue;
        double value = u_getNumericValue(scalar);
        // Characters without a numeric value, such as spaces or dashes, are skipped, so "123 456"
        // and "123-456" both give "123456".
        if (value == U_NO_NUMERIC_VALUE)
            continue;
        // A number that is not one decimal digit (a fraction, a numeral of
        // ten) cannot be sent as the code's digit.
        if (value < 0 || value > 9 || std::floor(value) != value)
            return std::nullopt;
        // For example the Arabic-Indic digit three has the value 3 and is appended as '3'.
        digits.push_back(static_cast<char>('0' + static_cast<int>(value)));
    }
    // Five or seven digits both fail: the code sent is always taken as six.
    if (digits.size() != 6)
        return std::nullopt;
    return digits;
}

std::string SupabaseAuthClient::errorCode(std::string_view body)
{
    auto value = parsed(body);
    if (!value || !value->asObject())
        return "";
    // "error_code" is looked at before "code"; a member that is not a string is passed over, and
    // an empty string means no code.
    for (std::string_view key : { "error_code", "code" }) {
        if (const JSONValue* member = value->find(key); member && member->asString())
            return *member->asString();
    }
    return "";
}

std::optional<std::string> SupabaseAuthClient::message(std::string_view body)
{
    auto value = parsed(body);
    if (!value || !value->asObject())
        return std::nullopt;
    // The first of these keys holding a string wins, in this order.
    for (std::string_view key : { "msg", "message", "error_description", "error" }) {
        if (const JSONValue* member = value->find(key); member && member->asString())
            return *member->asString();
    }
    return std::nullopt;
}

AuthSession SupabaseAuthClient::parseSession(std::string_view body) const
{
    auto value = parsed(body);
    const JSONValue* access = value ? value->find("access_token") : nullptr;
    const JSONValue* refresh = value ? value->find("refresh_token") : nullptr;
    const JSONValue* user = value ? value->find("user") : nullptr;
    const JSONValue* id = user ? user->find("id") : nullptr;
    // The tokens and the user id must be strings; the e-mail may be missing, and becomes an empty
    // string.
    if (!access || !access->asString() || !refresh || !refresh->asString() || !id || !id->asString())
        throw AccountError::server("unexpected session response");
    // An expiry the keyring's form cannot hold (not finite, before 1970,
    // after 9999) counts as none: the session is refreshed within the hour
    // instead of never, or of not being kept at all.
    auto storable = [](std::optional<Date> date) -> std::optional<Date> {
        if (!date || !std::isfinite(date->unixSeconds()) || date->unixSeconds() < 0
            || date->unixSeconds() >= latestStorableUnixSeconds)
            return std::nullopt;
        return date;
    };
    const Date now = m_now();
    // `value` is set here: the check above throws whenever `access` was not found.
    const JSONValue* expiresIn = value->find("expires_in");
    const JSONValue* expiresAtMember = value->find("expires_at");
    auto seconds = expiresIn ? expiresIn->doubleValue() : std::nullopt;
    auto unix = expiresAtMember ? expiresAtMember->doubleValue() : std::nullopt;
    // The relative "expires_in" is tried first, then the absolute "expires_at", then an hour from
    // now. For example, an "expires_in" of 1e20 seconds is not storable, so a storable
    // "expires_at" is used instead.
    Date expiresAt = storable(seconds ? std::optional(now.adding(*seconds)) : std::nullopt)
                         .value_or(storable(unix ? std::optional(Date::fromUnixSeconds(*unix)) : std::nullopt)
                                       .value_or(now.adding(3600)));
    const JSONValue* email = user->find("email");
    return AuthSession { *access->asString(), *refresh->asString(), expiresAt, *id->asString(),
        email && email->asString() ? *email->asString() : std::string() };
}

std::pair<int, std::string> SupabaseAuthClient::post(std::string_view path, std::optional<std::string> query,
    const JSONValue& body, std::optional<std::string_view> bearer, const std::stop_token& token) const
{
    // The query is added to the text after the path component, and the whole address is parsed
    // again.
    std::string address = m_config.supabaseURL.appendingPathComponent(path).text();
    if (query)
        address += "?" + *query;
    auto url = URL::parse(address);
    if (!url)
        throw AccountError::badConfiguration("Endereço do serviço de login inválido.");
    HTTPRequest request(*url, "POST");
    request.idleTimeout = 20;
    request.connectTimeout = 20;
    request.totalTimeout = 20;
    // Every call carries the publishable key; only `signOut` adds a bearer.
    request.headers.emplace_back("apikey", m_config.publishableKey);
    request.headers.emplace_back("Content-Type", "application/json");
    if (bearer)
        request.headers.emplace_back("Authorization", "Bearer " + std::string(*bearer));
    request.body = body.serialized();
    try {
        auto response = m_session->send(request, token);
        // The reply is read up to 4 MiB whatever the status; the callers decide what a failing
        // status means.
        std::string reply = response->readAll(4 << 20);
        return { response->status(), std::move(reply) };
    } catch (const HTTPError& error) {
        // Only transport errors become network errors; other exceptions, cancellation among them,
        // leave unchanged.
        throw AccountError::network(error.what());
    }
}

void SupabaseAuthClient::requestCode(std::string_view email, std::stop_token token) const
{
    std::string address = normalizedEmail(email);
    if (!isValidEmail(address))
        throw AccountError::invalidEmail();
    auto [status, body] = post("auth/v1/otp", std::nullopt,
        JSONValue::object({ { "email", JSONValue(address) }, { "create_user", JSONValue(false) } }), std::nullopt, token);
    if (isSuccess(status))
        return;
    // A rate limit is reported before the error code is looked at.
    if (status == 429)
        throw AccountError::rateLimited();
    // Whether an address has an account is not told.
    std::string code = errorCode(body);
    // A listed code returns normally, so the caller cannot tell whether the address has an
    // account.
    for (const char* unknown : unknownAccountCodes) {
        if (code == unknown)
            return;
    }
    throw statusError(status, body);
}

AuthSession SupabaseAuthClient::verify(std::string_view email, std::string_view code, std::stop_token token) const
{
    // The code is checked before any request, so a malformed one never reaches the service.
    auto digits = codeDigits(code);
    if (!digits)
        throw AccountError::invalidCode();
    auto [status, body] = post("auth/v1/verify", std::nullopt,
        JSONValue::object({ { "type", JSONValue("email") }, { "email", JSONValue(normalizedEmail(email)) },
            { "token", JSONValue(*digits) } }),
        std::nullopt, token);
    if (isSuccess(status))
        return parseSession(body);
    // These statuses all read as a wrong or expired code, not as a server error.
    if (status == 400 || status == 401 || status == 403 || status == 422)
        throw AccountError::invalidCode();
    if (status == 429)
        throw AccountError::rateLimited();
    throw statusError(status, body);
}

AuthSession SupabaseAuthClient::verifyTokenHash(std::string_view tokenHash, std::string_view type,
    std::stop_token token) const
{
    // `type` is sent as given, with no local check.
    auto [status, body] = post("auth/v1/verify", std::nullopt,
        JSONValue::object({ { "type", JSONValue(type) }, { "token_hash", JSONValue(tokenHash) } }), std::nullopt, token);
    if (isSuccess(status))
        return parseSession(body);
    if (status == 400 || status == 401 || status == 403 || status == 422)
        throw AccountError::browserSignInFailed("O login venceu antes de terminar. Tente entrar de novo.");
    if (status == 429)
        throw AccountError::rateLimited();
    throw statusError(status, body);
}

AuthSession SupabaseAuthClient::refresh(std::string_view refreshToken, std::stop_token token) const
{
    auto [status, body] = post("auth/v1/token", std::string("grant_type=refresh_token"),
        JSONValue::object({ { "refresh_token", JSONValue(refreshToken) } }), std::nullopt, token);
    if (isSuccess(status))
        return parseSession(body);
    // Unlike `verify`, 422 is not in this list and falls through to `statusError`.
    if (status == 400 || status == 401 || status == 403)
        throw AccountError::sessionExpired();
    if (status == 429)
        throw AccountError::rateLimited();
    throw statusError(status, body);
}

void SupabaseAuthClient::signOut(std::string_view accessToken, std::stop_token token) const
{
    try {
        // The bearer is the access token being revoked; every exception is swallowed, cancellation
        // included.
        post("auth/v1/logout", std::nullopt, JSONValue::object({}), accessToken, token);
    } catch (...) {
        // The local sign-out has already happened.
    }
}

} // namespace zephra
