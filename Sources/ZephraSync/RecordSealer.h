#pragma once

#include "ZephraSync/AccountKey.h"
#include "ZephraSync/DeviceIdentity.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zephra {

enum class RecordKind : std::uint8_t { event = 1, command = 2, sessionMeta = 3, roster = 4 };
enum class RecordDirection : std::uint8_t { fromMac = 1, toMac = 2, shared = 3, chat = 4 };

std::optional<RecordKind> recordKindFromRaw(std::uint8_t raw);
std::optional<RecordDirection> recordDirectionFromRaw(std::uint8_t raw);

// What a sealed record is bound to. Nothing of it travels inside the record:
// the opener must know it in advance.
struct RecordContext {
    RecordKind kind = RecordKind::event;
    std::string accountID;
    std::string sessionID;
    RecordDirection direction = RecordDirection::shared;
    std::uint64_t seq = 0;
    std::uint32_t keyVersion = 0;
    std::string keyID;

    RecordContext() = default;
    RecordContext(RecordKind kind, std::string accountID, std::string sessionID, RecordDirection direction,
        std::uint64_t seq, const AccountKey& key);

    std::string authenticatedData() const;
    bool operator==(const RecordContext&) const = default;
};

struct OpenedRecord {
    std::string signerID;
    std::string payload;
    bool operator==(const OpenedRecord&) const = default;
};

// Sealed record: 02 ‖ nonce (12) ‖ AES-256-GCM of the padded plaintext ‖ tag
// (16), under a key derived by kind, with the context as associated data. The
// signed form puts the author's id, the payload and an ECDSA signature inside
// the encryption, so the service sees neither author nor signature.
namespace RecordSealer {

constexpr std::size_t signedOverhead = 136;

// Gives the signing key of a device id, or nothing for a device not trusted.
using SigningKeyLookup = std::function<std::optional<P256PublicKey>(const std::string& signerID)>;

std::string sealRaw(std::string_view plaintext, const AccountKey& key, const RecordContext& context);
std::string openRaw(std::string_view sealed, const AccountKey& key, const RecordContext& context);
std::string seal(std::string_view payload, const AccountKey& key, const RecordContext& context,
    const DeviceIdentity& signer, std::string_view signerID);
// The lookup runs once, after decryption and parsing succeeded.
OpenedRecord open(std::string_view sealed, const AccountKey& key, const RecordContext& context,
    const SigningKeyLookup& signingKey);

} // namespace RecordSealer

} // namespace zephra
