/*
 * Fetches a site's service configuration, checks it, and converts it to and from the form the app
 * stores. `discover` checks the site address, sends the GET, and hands the body to `fromDocument`.
 * It then requires both returned addresses to pass `isSecureOrLocal`, and turns each failure into
 * an AccountError. `storedJSON` and `fromStoredJSON` round-trip the same four fields under keys of
 * their own, which differ from the keys in the site's document.
 */
#include "ZephraAppKit/Account/ServiceConfig.h"

#include "ZephraAppKit/Account/AccountError.h"
#include "ZephraModelKit/Support/Cancellation.h"
#include "ZephraModelKit/Support/HTTPClient.h"

namespace zephra {

namespace {

// Absent when the key is missing; otherwise whatever the member's `stringValue` gives.
std::optional<std::string> stringMember(const JSONValue& object, std::string_view key)
{
    const JSONValue* member = object.find(key);
    return member ? member->stringValue() : std::nullopt;
}

} // namespace

bool ServiceConfig::isSecureOrLocal(const URL& url)
{
    return url.isSecureOrLoopback();
}

std::optional<ServiceConfig> ServiceConfig::fromDocument(std::string_view body)
{
    try {
        JSONValue document = JSONValue::parse(body);
        const JSONValue* version = document.find("version");
        auto appText = stringMember(document, "appUrl");
        auto authText = stringMember(document, "supabaseUrl");
        auto key = stringMember(document, "supabasePublishableKey");
        auto gateway = stringMember(document, "gatewayPath");
        // Only version 1 is read, so a document of another version is refused instead of
        // half-read; an empty key is refused, while an empty gateway path passes.
        if (!version || version->intValue() != 1 || !appText || !authText || !key || !gateway || key->empty())
            return std::nullopt;
        auto app = URL::parse(*appText);
        auto auth = URL::parse(*authText);
        // An address that does not parse ends the whole read as absent.
        if (!app || !auth)
            return std::nullopt;
        return ServiceConfig { *app, *auth, *key, *gateway };
    } catch (const JSONError&) {
        return std::nullopt;
    }
}

ServiceConfig ServiceConfig::discover(const URL& site, HTTPClient& session, std::stop_token token)
{
    // The site itself is checked before any request, so the configuration is never fetched over
    // plain http to a remote host.
    if (!isSecureOrLocal(site))
        throw AccountError::badConfiguration("O endereço do site precisa usar https.");
    HTTPRequest request(site.appendingPathComponent("api/v1/config"));
    request.headers.emplace_back("Accept", "application/json");
    // The same 15 seconds bound the idle wait, the connection and the whole request.
    request.idleTimeout = 15;
    request.connectTimeout = 15;
    request.totalTimeout = 15;
    int status = 0;
    std::string body;
    try {
        auto response = session.send(request, token);
        status = response->status();
        // The body is read up to 4 << 20 bytes, that is 4 MiB.
        body = response->readAll(4 << 20);
    } catch (const HTTPError& error) {
        throw AccountError::network(error.what());
    }
    // Cancellation is checked after the reply, so a fired token throws CancellationError instead
    // of a configuration error.
    checkCancellation(token);
    if (status != 200)
        throw AccountError::badConfiguration("O site não devolveu a configuração dele.");
    auto config = fromDocument(body);
    if (!config)
        throw AccountError::badConfiguration("O site devolveu uma configuração que o app não entende.");
    // The document's own addresses are checked too: a secure site could still name an insecure app
    // or auth address.
    if (!isSecureOrLocal(config->appURL) || !isSecureOrLocal(config->supabaseURL))
        throw AccountError::badConfiguration("A configuração aponta para um endereço inseguro.");
    return *config;
}

JSONValue ServiceConfig::storedJSON() const
{
    // These keys ("appURL", not the document's "appUrl") are read back only by `fromStoredJSON`,
    // not by `fromDocument`.
    return JSONValue::object({ { "appURL", JSONValue(appURL.text()) }, { "supabaseURL", JSONValue(supabaseURL.text()) },
        { "publishableKey", JSONValue(publishableKey) }, { "gatewayPath", JSONValue(gatewayPath) } });
}

std::optional<ServiceConfig> ServiceConfig::fromStoredJSON(const JSONValue& value)
{
    auto app = stringMember(value, "appURL");
    auto auth = stringMember(value, "supabaseURL");
    auto key = stringMember(value, "publishableKey");
    auto gateway = stringMember(value, "gatewayPath");
    // Unlike `fromDocument`, there is no version check here and an empty key is accepted.
    if (!app || !auth || !key || !gateway)
        return std::nullopt;
    auto appURL = URL::parse(*app);
    auto authURL = URL::parse(*auth);
    if (!appURL || !authURL)
        return std::nullopt;
    return ServiceConfig { *appURL, *authURL, *key, *gateway };
}

} // namespace zephra
