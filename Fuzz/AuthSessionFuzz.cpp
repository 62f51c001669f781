// The stored account session, read back from the keyring: a text that reads
// holds all five members as strings and a whole-second date, writes back to
// the same session, and keeps the site (an address's text) it is given.
#include "FuzzSupport.h"

#include "ZephraAppKit/Account/AuthSession.h"
#include "ZephraModelKit/JSONValue.h"
#include "ZephraModelKit/Support/UTF8.h"

#include <string>

using namespace zephra;

namespace {

bool hasStringMember(const JSONValue& value, std::string_view key)
{
    const JSONValue* member = value.find(key);
    return member && member->asString();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto [text, site] = fuzz::split(fuzz::bytes(data, size));
    auto session = AuthSession::fromStoredText(text);
    if (!session)
        return 0;

    auto document = JSONValue::parse(text); // it read, so it parses
    for (std::string_view key : { "accessToken", "refreshToken", "expiresAt", "userID", "email" })
        fuzz::require(hasStringMember(document, key), "a session without one of its members was read");

    auto again = AuthSession::fromStoredText(session->storedText());
    fuzz::require(again && *again == *session, "a stored session reads back as another");

    std::string siteText(site);
    auto stored = session->storedText(siteText);
    auto withSite = AuthSession::fromStoredText(stored);
    fuzz::require(withSite && *withSite == *session, "a session stored with its site reads back as another");
    // A site is the text of an address: UTF-8.
    if (utf8::isValid(siteText))
        fuzz::require(AuthSession::storedSite(stored) == siteText, "the stored site reads back as another");
    return 0;
}
