/*
 * Converts the membership state to and from vault JSON, and builds FormerDevice records from
 * roster entries. json() writes the fields in order, binary values as base64 strings and optional
 * members only when set. fromJSON parses the text and reads each member back through small helpers
 * that all throw the same malformed("vault") error on a missing, mistyped or undecodable value, so
 * reading either returns a whole state or throws.
 */
#include "ZephraSync/SyncVaultState.h"

#include "ZephraModelKit/JSONValue.h"
#include "ZephraModelKit/JSONWriter.h"
#include "ZephraModelKit/Support/Base64.h"
#include "ZephraSync/SyncCryptoError.h"

#include <cmath>

namespace zephra {

FormerDevice::FormerDevice(std::string id, std::string name, std::string platform, std::string signingKey,
    std::uint32_t removedAtKeyVersion)
    : id(std::move(id))
    , name(std::move(name))
    , platform(std::move(platform))
    , signingKey(std::move(signingKey))
    , removedAtKeyVersion(removedAtKeyVersion)
{
}

// The platform is kept as its text form so it can be written to JSON unchanged; rosterDevice
// parses it back.
FormerDevice::FormerDevice(const RosterDevice& device, std::uint32_t removedAtKeyVersion)
    : FormerDevice(device.id, device.name, std::string(RosterDevice::toText(device.platform)), device.signingKey,
        removedAtKeyVersion)
{
}

std::optional<RosterDevice> FormerDevice::rosterDevice() const
{
    // Unrecognised platform text gives nothing instead of throwing.
    auto kind = RosterDevice::platformFromText(platform);
    if (!kind)
        return std::nullopt;
    return RosterDevice { id, name, *kind, std::string(), signingKey, 0 };
}

std::string SyncVaultState::json() const
{
    JSONWriter writer;
    writer.beginObject();
    writer.key("accountID").string(accountID);
    writer.key("deviceID").string(deviceID);
    // Only two kinds exist, so anything other than software is written as "enclave"; fromJSON
    // accepts exactly these two strings back.
    writer.key("identityKind").string(identityKind == IdentityKind::software ? "software" : "enclave");
    writer.key("identity").string(base64::encode(identity));
    writer.key("keys").beginObject();
    // The std::map orders versions as strings, so "10" is written before "9".
    for (const auto& [version, raw] : keys)
        writer.key(version).string(base64::encode(raw));
    writer.endObject();
    writer.key("roster").string(base64::encode(roster));
    // An absent optional is left out entirely, while an empty formerDevices list is still written
    // as [] and reads back as an empty vector, not as nothing.
    if (commandOrder)
        writer.key("commandOrder").string(base64::encode(*commandOrder));
    if (formerDevices) {
        writer.key("formerDevices").beginArray();
        for (const auto& device : *formerDevices) {
            writer.beginObject();
            writer.key("id").string(device.id);
            writer.key("name").string(device.name);
            writer.key("platform").string(device.platform);
            writer.key("signingKey").string(base64::encode(device.signingKey));
            // A uint32 fits a double exactly, so the whole-number range check in formerDevice
            // accepts every value written here.
            writer.key("removedAtKeyVersion").number(device.removedAtKeyVersion);
            writer.endObject();
        }
        writer.endArray();
    }
    writer.endObject();
    return writer.take();
}

namespace {

// Every read failure ends here, so callers get one error with no hint of which member failed.
[[noreturn]] void bad()
{
    throw SyncCryptoError::malformed("vault");
}

std::string requiredString(const JSONValue& object, std::string_view key)
{
    // A missing member and a non-string value fail alike.
    const JSONValue* value = object.find(key);
    if (!value || !value->asString())
        bad();
    return *value->asString();
}

std::string requiredBytes(const JSONValue& object, std::string_view key)
{
    auto bytes = base64::decode(requiredString(object, key));
    if (!bytes)
        bad();
    return *bytes;
}

// Absent members and null read as absent.
const JSONValue* optionalMember(const JSONValue& object, std::string_view key)
{
    // A member set to null counts as absent, so "commandOrder": null reads as nothing instead of
    // failing requiredBytes.
    const JSONValue* value = object.find(key);
    return value && value->kind() != JSONValue::Kind::null ? value : nullptr;
}

FormerDevice formerDevice(const JSONValue& object)
{
    if (!object.asObject())
        bad();
    // The version must be a whole number in uint32 range: 3 and 3.0 pass, while 3.5, -1 and
    // 4294967296 throw; a missing member throws too.
    const JSONValue* version = object.find("removedAtKeyVersion");
    const auto number = version ? version->doubleValue() : std::nullopt;
    if (!number || *number < 0 || *number > 4294967295.0 || std::floor(*number) != *number)
        bad();
    return FormerDevice(requiredString(object, "id"), requiredString(object, "name"), requiredString(object, "platform"),
        requiredBytes(object, "signingKey"), static_cast<std::uint32_t>(*number));
}

} // namespace

SyncVaultState SyncVaultState::fromJSON(std::string_view text)
{
    JSONValue root;
    try {
        // Any parser exception is replaced by the vault error, dropping the parser's own message.
        root = JSONValue::parse(text);
    } catch (...) {
        bad();
    }
    if (!root.asObject())
        bad();
    SyncVaultState state;
    state.accountID = requiredString(root, "accountID");
    state.deviceID = requiredString(root, "deviceID");
    const std::string kind = requiredString(root, "identityKind");
    if (kind == "software")
        state.identityKind = IdentityKind::software;
    else if (kind == "enclave")
        state.identityKind = IdentityKind::enclave;
    else
        bad();
    state.identity = requiredBytes(root, "identity");
    // "keys" is required but may be an empty object; member names are taken as they stand, while
    // every value must be a base64 string.
    const JSONValue* keys = root.find("keys");
    if (!keys || !keys->asObject())
        bad();
    for (const auto& member : *keys->asObject()) {
        auto raw = member.second.asString() ? base64::decode(*member.second.asString()) : std::nullopt;
        if (!raw)
            bad();
        state.keys[member.first] = *raw;
    }
    state.roster = requiredBytes(root, "roster");
    // Presence is judged by optionalMember, but the value goes through requiredBytes, so a present
    // non-null value that is not a base64 string still throws.
    if (optionalMember(root, "commandOrder"))
        state.commandOrder = requiredBytes(root, "commandOrder");
    if (const JSONValue* former = optionalMember(root, "formerDevices")) {
        if (!former->asArray())
            bad();
        // Created before the loop so an empty array reads as an empty list, distinct from an
        // absent member.
        state.formerDevices.emplace();
        for (const auto& entry : *former->asArray())
            state.formerDevices->push_back(formerDevice(entry));
    }
    return state;
}

} // namespace zephra
