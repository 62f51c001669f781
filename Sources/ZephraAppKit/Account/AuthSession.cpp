/*
 * Turns a signed-in session into the JSON text kept in storage and reads it back. storedText
 * writes every field, with "expiresAt" as ISO 8601 text, and adds "site" only when one is given.
 * fromStoredText and storedSite parse the same text, and both return absent instead of throwing
 * when the JSON does not parse.
 */
#include "ZephraAppKit/Account/AuthSession.h"

#include "ZephraModelKit/JSONValue.h"

#include <cmath>

namespace zephra {

std::string AuthSession::storedText(std::optional<std::string_view> site) const
{
    JSONValue value = JSONValue::object({ { "accessToken", JSONValue(accessToken) },
        { "refreshToken", JSONValue(refreshToken) }, { "expiresAt", JSONValue(formatISO8601(expiresAt)) },
        { "userID", JSONValue(userID) }, { "email", JSONValue(email) } });
    // The object is rebuilt from a copy of its members, so "site" is added only when a site is
    // given and a text without one stays as it was.
    if (site) {
        JSONValue::Object members = *value.objectValue();
        members.set("site", JSONValue(*site));
        value = JSONValue(std::move(members));
    }
    return value.serialized();
}

std::optional<std::string> AuthSession::storedSite(std::string_view text)
{
    try {
        JSONValue value = JSONValue::parse(text);
        const JSONValue* site = value.find("site");
        // A "site" that is present but not a string reads as absent, the same as a missing one.
        return site ? site->stringValue() : std::nullopt;
    } catch (const JSONError&) {
        return std::nullopt;
    }
}

std::optional<AuthSession> AuthSession::fromStoredText(std::string_view text)
{
    try {
        JSONValue value = JSONValue::parse(text);
        auto member = [&](std::string_view key) {
            const JSONValue* found = value.find(key);
            return found ? found->stringValue() : std::nullopt;
        };
        auto access = member("accessToken");
        auto refresh = member("refreshToken");
        auto expires = member("expiresAt");
        auto user = member("userID");
        auto email = member("email");
        // Every key must be present as a string, but an empty "email" passes because only presence
        // is checked.
        if (!access || !refresh || !expires || !user || !email)
            return std::nullopt;
        // A date with fractional seconds is rejected, so only the whole-second form reads back as
        // a session.
        auto date = parseISO8601(*expires, ISO8601Fraction::forbidden);
        if (!date)
            return std::nullopt;
        return AuthSession { *access, *refresh, *date, *user, *email };
    } catch (const JSONError&) {
        return std::nullopt;
    }
}

} // namespace zephra
