// The authentication service's replies and the browser's return: a session
// is read only with its tokens and user, its expiry is a finite date that the
// keyring's form keeps to the second, and the error readers never throw; the
// browser's return reads back the items it was sent.
#include "FuzzSupport.h"

#include "ZephraAppKit/Account/AccountError.h"
#include "ZephraAppKit/Account/BrowserSignIn.h"
#include "ZephraAppKit/Account/SupabaseAuthClient.h"
#include "ZephraModelKit/JSONValue.h"

#include <cmath>
#include <map>
#include <string>

using namespace zephra;

namespace {

constexpr double fixedNow = 800000000; // seconds since the reference date

const JSONValue* stringMember(const JSONValue* object, std::string_view key)
{
    const JSONValue* member = object ? object->find(key) : nullptr;
    return member && member->asString() ? member : nullptr;
}

void checkSession(std::string_view body)
{
    static const URL local = *URL::parse("http://127.0.0.1:1/");
    static const SupabaseAuthClient client(ServiceConfig { local, local, "key", "/gateway" }, nullptr,
        [] { return Date::fromSecondsSinceReferenceDate(fixedNow); });
    AuthSession session;
    try {
        session = client.parseSession(body);
    } catch (const AccountError& error) {
        fuzz::require(error.kind() == AccountError::Kind::server, "a reply that does not read ends as another error");
        return;
    }
    auto reply = JSONValue::parse(body);
    const JSONValue* user = reply.find("user");
    fuzz::require(stringMember(&reply, "access_token") && stringMember(&reply, "refresh_token")
            && stringMember(user, "id"),
        "a session without its tokens or user was read");
    fuzz::require(std::isfinite(session.expiresAt.secondsSinceReferenceDate()), "a session expires at no date");

    auto stored = AuthSession::fromStoredText(session.storedText());
    fuzz::require(stored.has_value(), "a session read from a reply cannot be stored");
    fuzz::require(stored->accessToken == session.accessToken && stored->refreshToken == session.refreshToken
            && stored->userID == session.userID && stored->email == session.email,
        "a stored session reads back with other members");
    fuzz::require(std::abs(stored->expiresAt.secondsSince(session.expiresAt)) < 1,
        "a stored session reads back with another expiry");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto [body, query] = fuzz::split(fuzz::bytes(data, size));
    checkSession(body);
    (void)SupabaseAuthClient::errorCode(body);
    (void)SupabaseAuthClient::message(body);

    // The browser's return: lines of name TAB value, encoded into a query,
    // read back as they were, the first of a repeated name winning.
    std::map<std::string, std::string> expected;
    std::string encoded;
    for (std::string_view rest = query; !rest.empty();) {
        auto end = rest.find('\n');
        auto line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        auto tab = line.find('\t');
        auto name = line.substr(0, tab);
        auto value = tab == std::string_view::npos ? std::string_view() : line.substr(tab + 1);
        expected.emplace(std::string(name), std::string(value));
        encoded += (encoded.empty() ? "" : "&") + percentEncode(name) + "=" + percentEncode(value);
    }
    auto callback = URL::parse("http://127.0.0.1:1/callback?" + encoded);
    fuzz::require(callback.has_value(), "an encoded callback does not parse");
    fuzz::require(BrowserSignIn::queryItems(*callback) == expected, "the callback's items read back as others");
    return 0;
}
