/*
 * Turns push notices into fixed-size sealed blobs and back. fitted shortens the session id, title
 * and body until the JSON plus a 4-byte length prefix fits 512 bytes. seal length-prefixes that
 * JSON, zero-pads it to 512 bytes and seals it under the key version's notification key, with AAD
 * from account id and version. open reads the version, picks the matching key from the keyring,
 * decrypts, and parses only the length-prefixed JSON.
 */
#include "ZephraSync/NotificationSealer.h"

#include "ZephraModelKit/Support/Text.h"
#include "ZephraSync/Canonical.h"
#include "ZephraSync/SyncCrypto.h"
#include "ZephraSync/SyncCryptoError.h"
#include "ZephraSync/SyncEnumText.h"
#include "ZephraSync/SyncJSON.h"

#include <algorithm>

namespace zephra {

namespace {

constexpr SyncEnumText<SyncNotice::Kind, 2> noticeKinds { { "attention", "finished" } };
// The plaintext before sealing. Adding the leading byte, 4-byte version, 12-byte nonce and 16-byte
// tag gives 1 + 4 + 12 + 512 + 16 = 545.
constexpr std::size_t plaintextSize = 512;
constexpr std::string_view ellipsis = "…";

// Returns the text unchanged when limit reaches its grapheme count. Otherwise it returns the first
// limit graphemes plus an ellipsis, so a limit of 0 gives just "…".
std::string cutTo(const std::string& text, std::size_t count, std::size_t limit)
{
    if (limit >= count)
        return text;
    return std::string(text::graphemePrefix(text, limit)) + std::string(ellipsis);
}

// Used as AAD, so a notice opened under another account id or key version fails authentication.
std::string aad(std::string_view accountID, std::uint32_t version)
{
    Canonical buffer;
    buffer.append("zrs-notify/v1").append(accountID).appendU32(version);
    return buffer.take();
}

} // namespace

std::string_view SyncNotice::toText(Kind kind) { return noticeKinds.toText(kind); }
std::optional<SyncNotice::Kind> SyncNotice::kindFromText(std::string_view text) { return noticeKinds.fromText(text); }

std::string SyncNotice::encoded() const
{
    JSONObject object;
    object.set("kind", toText(kind));
    object.set("title", title);
    object.set("body", body);
    object.set("sessionID", sessionID);
    return JSONValue(std::move(object)).serialized(JSONWriteOptions {});
}

SyncNotice SyncNotice::fromJSON(const JSONValue& value)
{
    const SyncJSON::Reader reader(value, "SyncNotice");
    const auto kind = kindFromText(reader.string("kind"));
    if (!kind)
        reader.fail("kind", "unknown value");
    return { *kind, reader.string("title"), reader.string("body"), reader.string("sessionID") };
}

std::string NotificationSealer::fitted(const SyncNotice& notice)
{
    SyncNotice copy = notice;
    const std::size_t sessionCount = text::graphemeCount(notice.sessionID);
    // Counts are in graphemes, so cutting never splits a user-visible character.
    if (sessionCount > 128)
        copy.sessionID = cutTo(notice.sessionID, sessionCount, 128);
    const std::size_t titleCount = text::graphemeCount(notice.title);
    const std::size_t bodyCount = text::graphemeCount(notice.body);
    std::size_t titleLimit = std::min<std::size_t>(titleCount, 80);
    std::size_t bodyLimit = std::min<std::size_t>(bodyCount, 240);
    // Limits are in graphemes but the check is in bytes, so it retries. The body shrinks by 3/4
    // each pass first: 240, 180, 135, 101, 75, …, 1, 0. Only then does the title shrink from 80
    // the same way.
    for (;;) {
        copy.title = cutTo(notice.title, titleCount, titleLimit);
        copy.body = cutTo(notice.body, bodyCount, bodyLimit);
        std::string json = copy.encoded();
        // The extra 4 bytes leave room for the length prefix that seal puts in front.
        if (json.size() + 4 <= plaintextSize)
            return json;
        if (bodyLimit > 0)
            bodyLimit = bodyLimit * 3 / 4;
        else if (titleLimit > 0)
            titleLimit = titleLimit * 3 / 4;
        else
            throw SyncCryptoError::malformed("notice too large");
    }
}

std::string NotificationSealer::seal(const SyncNotice& notice, const AccountKey& key)
{
    const std::string json = fitted(notice);
    Canonical plaintext;
    plaintext.appendU32(static_cast<std::uint32_t>(json.size())).appendRaw(json);
    std::string padded = plaintext.take();
    // Zero padding to 512 makes every sealed notice the same size, whatever its text.
    padded.resize(plaintextSize, '\0');
    std::string sealed;
    sealed.push_back('\x01');
    Canonical version;
    version.appendU32(key.version());
    sealed += version.take();
    sealed += synccrypto::aesGCMSeal(key.notificationKey(), padded, aad(key.accountID(), key.version()));
    // The output must be exactly 545 bytes. A seal result of any other length throws instead of
    // being returned.
    if (sealed.size() != maxSealed)
        throw SyncCryptoError::malformed("nonce size");
    return sealed;
}

SyncNotice NotificationSealer::open(std::string_view data, const NotificationKeyring& keyring)
{
    if (data.size() != maxSealed || data[0] != '\x01')
        throw SyncCryptoError::malformed("notice format");
    const auto byte = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(data[i])); };
    // Bytes 1–4 are read big-endian as the key version. A version missing from the keyring fails
    // like a bad tag.
    const std::uint32_t version = byte(1) << 24 | byte(2) << 16 | byte(3) << 8 | byte(4);
    const auto key = keyring.keys.find(version);
    if (key == keyring.keys.end())
        throw SyncCryptoError::authenticationFailed();
    const auto plaintext = synccrypto::aesGCMOpen(key->second, data.substr(5), aad(keyring.accountID, version));
    if (!plaintext || plaintext->size() < 4)
        throw SyncCryptoError::authenticationFailed();
    const auto at = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>((*plaintext)[i])); };
    const std::uint32_t length = at(0) << 24 | at(1) << 16 | at(2) << 8 | at(3);
    // The size is at least 4 here, so the subtraction cannot wrap. Bytes after length are padding
    // and are ignored.
    if (plaintext->size() - 4 < length)
        throw SyncCryptoError::malformed("notice");
    try {
        return SyncNotice::fromJSON(JSONValue::parse(std::string_view(*plaintext).substr(4, length)));
    } catch (const JSONError&) {
        throw SyncCryptoError::malformed("notice");
    }
}

} // namespace zephra
