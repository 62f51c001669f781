/*
 * Seals and opens account records with AES-GCM under a key chosen by record kind, binding each
 * record to a RecordContext given as associated data. sealRaw and openRaw handle only the padded
 * ciphertext. seal and open wrap them: the signer id, the payload and an ECDSA signature go inside
 * the plaintext, and open checks that signature after decryption. The signed message repeats the
 * context's authenticated data, so a signature is tied to one record position. Both directions
 * first require that the key's version, account and key id agree with the context.
 */
#include "ZephraSync/RecordSealer.h"

#include "ZephraSync/Canonical.h"
#include "ZephraSync/CanonicalReader.h"
#include "ZephraSync/SyncCryptoError.h"
#include "ZephraSync/SyncPadding.h"

namespace zephra {

// Only raw values 1 through 4, the enum's declared values, map to a kind; 0 and anything above 4
// give nothing.
std::optional<RecordKind> recordKindFromRaw(std::uint8_t raw)
{
    if (raw >= 1 && raw <= 4)
        return static_cast<RecordKind>(raw);
    return std::nullopt;
}

// Same rule as for kinds: 1 through 4 map to a direction, anything else gives nothing.
std::optional<RecordDirection> recordDirectionFromRaw(std::uint8_t raw)
{
    if (raw >= 1 && raw <= 4)
        return static_cast<RecordDirection>(raw);
    return std::nullopt;
}

// keyVersion and keyID are copied from the key, so a context built this way matches that key in
// keyMatches whenever the accountID passed equals the key's own.
RecordContext::RecordContext(RecordKind kind, std::string accountID, std::string sessionID, RecordDirection direction,
    std::uint64_t seq, const AccountKey& key)
    : kind(kind)
    , accountID(std::move(accountID))
    , sessionID(std::move(sessionID))
    , direction(direction)
    , seq(seq)
    , keyVersion(key.version())
    , keyID(key.keyID())
{
}

std::string RecordContext::authenticatedData() const
{
    Canonical buffer;
    // Fields are framed by Canonical in a fixed order behind the "zrs2" label; changing the label,
    // a field or the order changes the associated data, and records sealed before the change would
    // no longer open.
    buffer.append("zrs2")
        .appendU8(static_cast<std::uint8_t>(kind))
        .append(accountID)
        .append(sessionID)
        .appendU8(static_cast<std::uint8_t>(direction))
        .appendU64(seq)
        .appendU32(keyVersion)
        .append(keyID);
    return buffer.take();
}

namespace RecordSealer {

namespace {

constexpr unsigned char formatVersion = 0x02;

bool keyMatches(const AccountKey& key, const RecordContext& context)
{
    // All three must agree; sealRaw reports a mismatch as malformed input, openRaw as an
    // authentication failure.
    return context.keyVersion == key.version() && context.accountID == key.accountID() && context.keyID == key.keyID();
}

std::string recordKey(const AccountKey& key, const RecordContext& context)
{
    // Events and commands get a per-session key, so one session's records do not open under
    // another session's context; session metas and rosters share the account's meta key.
    switch (context.kind) {
    case RecordKind::event:
    case RecordKind::command:
        return key.sessionRecordKey(context.sessionID);
    case RecordKind::sessionMeta:
    case RecordKind::roster:
        break;
    }
    return key.metaRecordKey();
}

std::string signedMessage(const RecordContext& context, std::string_view signerID, std::string_view payload)
{
    Canonical buffer;
    // Signer id and payload are each length-framed after the context, so bytes moved from one
    // field to the other give a different message.
    buffer.append("zrs-record-sig/v1").append(context.authenticatedData()).append(signerID).append(payload);
    return buffer.take();
}

} // namespace

std::string sealRaw(std::string_view plaintext, const AccountKey& key, const RecordContext& context)
{
    if (!keyMatches(key, context))
        throw SyncCryptoError::malformed("key does not match the record context");
    // Buffer handed to padPieces for the padding header it produces, read back through
    // padded.header in the seal call below.
    char header[4];
    const auto padded = SyncPadding::padPieces(plaintext, header);
    // The format byte goes first and the GCM output is appended after it, giving 02 ‖ nonce ‖
    // ciphertext ‖ tag.
    std::string sealed(1, static_cast<char>(formatVersion));
    synccrypto::aesGCMSealAppend(sealed, recordKey(key, context), { padded.header, padded.plaintext, padded.fill },
        context.authenticatedData());
    return sealed;
}

std::string openRaw(std::string_view sealed, const AccountKey& key, const RecordContext& context)
{
    // Size and format byte are checked before any key comparison or decryption, so foreign or
    // oversized input is reported as malformed rather than as an authentication failure.
    if (sealed.size() < 30 || sealed.size() > SyncLimits::maxRecordBytes
        || static_cast<unsigned char>(sealed[0]) != formatVersion)
        throw SyncCryptoError::malformed("unknown record format");
    if (!keyMatches(key, context))
        throw SyncCryptoError::authenticationFailed();
    // The format byte is stripped and the rest opened with the same associated data, so a record
    // opened under another kind, session, direction, sequence or key fails here.
    auto padded = synccrypto::aesGCMOpen(recordKey(key, context), sealed.substr(1), context.authenticatedData());
    if (!padded)
        throw SyncCryptoError::authenticationFailed();
    return SyncPadding::unpad(std::move(*padded));
}

std::string seal(std::string_view payload, const AccountKey& key, const RecordContext& context,
    const DeviceIdentity& signer, std::string_view signerID)
{
    // open reads the id back with a 64-byte limit, so a longer id would produce a record that
    // could never be opened.
    if (signerID.size() > 64)
        throw SyncCryptoError::malformed("signer id");
    const std::string signature = signer.signature(signedMessage(context, signerID, payload));
    Canonical plaintext;
    // Plaintext layout: framed signer id, framed payload, then the signature without a length,
    // which open reads back as exactly 64 bytes.
    plaintext.append(signerID).append(payload).appendRaw(signature);
    return sealRaw(plaintext.data(), key, context);
}

OpenedRecord open(std::string_view sealed, const AccountKey& key, const RecordContext& context,
    const SigningKeyLookup& signingKey)
{
    const std::string plaintext = openRaw(sealed, key, context);
    CanonicalReader reader(plaintext);
    OpenedRecord record;
    record.signerID = reader.string(64);
    const std::uint32_t length = reader.uint32();
    if (length >= 49149)
        throw SyncCryptoError::malformed("field too long");
    record.payload = reader.bytes(length);
    const std::string signature = reader.bytes(64);
    // Trailing bytes after the signature count as an authentication failure, not as a malformed
    // record.
    if (!reader.atEnd())
        throw SyncCryptoError::authenticationFailed();
    // The lookup runs only after the whole plaintext parsed; an unknown signer and a bad signature
    // fail the same way.
    const auto publicKey = signingKey(record.signerID);
    if (!publicKey || !publicKey->isValidSignature(signature, signedMessage(context, record.signerID, record.payload)))
        throw SyncCryptoError::authenticationFailed();
    return record;
}

} // namespace RecordSealer

} // namespace zephra
