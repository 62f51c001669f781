#pragma once

#include "ZephraModelKit/JSONValue.h"
#include "ZephraSync/AccountKey.h"
#include "ZephraSync/SyncAccount.h"

#include <optional>
#include <string>
#include <string_view>

namespace zephra {

// A push notice about one mirrored session.
struct SyncNotice {
    enum class Kind { attention, finished };
    static std::string_view toText(Kind kind);
    static std::optional<Kind> kindFromText(std::string_view text);

    Kind kind = Kind::attention;
    std::string title;
    std::string body;
    std::string sessionID;

    bool operator==(const SyncNotice&) const = default;
    // Keys in the order kind, title, body, sessionID; "/" unescaped.
    std::string encoded() const;
    static SyncNotice fromJSON(const JSONValue& value);
};

// Seals notices into exactly 545 bytes, whatever their text, under the
// notification key of an account key version: 01 ‖ version (4) ‖ nonce (12) ‖
// AES-GCM of a 512-byte padded plaintext ‖ tag (16).
namespace NotificationSealer {

constexpr std::size_t maxSealed = 545;

// Throws SyncCryptoError::malformed("notice too large") when not even empty
// texts fit.
std::string seal(const SyncNotice& notice, const AccountKey& key);
SyncNotice open(std::string_view data, const NotificationKeyring& keyring);
// The JSON text that is sealed: the notice with its texts cut to fit.
std::string fitted(const SyncNotice& notice);

} // namespace NotificationSealer

} // namespace zephra
