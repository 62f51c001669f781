/*
 * Checks the software device identity. Its 84-byte stored form round-trips to the same public keys
 * and fingerprint, and every damaged stored form gives one malformed error. Its public wire forms,
 * fingerprints, signatures and key agreement also behave as the sync code expects. The enclave
 * identity is unavailable here.
 */
#include "ZephraSync/Canonical.h"
#include "ZephraSync/DeviceIdentity.h"

#include "SyncTestSupport.h"

using namespace zephra;
using namespace zephra::synctest;

TEST(DeviceIdentity, StoredFormRoundTrips)
{
    const SoftwareDeviceIdentity identity;
    const std::string stored = identity.storedForm();
    // 84 = 12 (a 4-byte big-endian length 8 plus the tag) + two 36-byte fields, each a 4-byte
    // length 32 followed by 32 key bytes.
    ASSERT_EQ(stored.size(), 84u);
    EXPECT_EQ(stored.substr(0, 12), std::string("\0\0\0\x08", 4) + "zrid-sw1");
    EXPECT_EQ(stored.substr(12, 4), std::string("\0\0\0\x20", 4));
    const auto loaded = SoftwareDeviceIdentity::fromStoredForm(stored);
    EXPECT_EQ(loaded.agreementPublicKey(), identity.agreementPublicKey());
    EXPECT_EQ(loaded.signingPublicKey(), identity.signingPublicKey());
    EXPECT_EQ(deviceFingerprint(loaded.agreementPublicKey().x963(), loaded.signingPublicKey().x963()),
        deviceFingerprint(identity.agreementPublicKey().x963(), identity.signingPublicKey().x963()));
}

TEST(DeviceIdentity, AnyFaultInTheStoredFormIsOneError)
{
    const std::string stored = SoftwareDeviceIdentity().storedForm();
    std::string enclaveTag = stored;
    enclaveTag.replace(4, 8, "zrid-se1");
    std::string longKey = stored;
    // Byte 15 is the low byte of the first field's length prefix. Writing 65 in place of 32 means
    // the framing no longer fits 84 bytes.
    longKey[15] = 65;
    const std::string zeroScalar = Canonical().append("zrid-sw1").append(std::string(32, '\0')).append(std::string(32, '\x01')).data();
    // An extra trailing byte, a foreign tag, a bad length, one byte short, well-framed but
    // unusable key bytes and empty input all map to the same error, so callers cannot tell the
    // faults apart.
    for (const auto& bad : { stored + "x", enclaveTag, longKey, stored.substr(0, 83), zeroScalar, std::string() })
        EXPECT_EQ(errorOf([&] { SoftwareDeviceIdentity::fromStoredForm(bad); }), malformed("stored identity"));
    EXPECT_FALSE(EnclaveDeviceIdentity::isAvailable());
    // Loading a software stored form through the enclave path fails with its own detail.
    EXPECT_EQ(errorOf([&] { EnclaveDeviceIdentity::load(stored); }), malformed("stored enclave identity"));
}

TEST(DeviceIdentity, WireFormsFingerprintsAndSignatures)
{
    const SoftwareDeviceIdentity identity;
    const std::string& agreement = identity.agreementPublicKey().x963();
    const std::string& signing = identity.signingPublicKey().x963();
    EXPECT_EQ(agreement.size(), 65u);
    // 65 bytes with a leading 0x04 is the uncompressed X9.63 point: one prefix byte and two
    // 32-byte coordinates.
    EXPECT_EQ(agreement[0], '\x04');
    EXPECT_EQ(publicKeyFromWireForm(agreement), identity.agreementPublicKey());
    std::string offCurve = agreement;
    // Flipping the low bit of the last y byte takes the point off the curve, so parsing must check
    // the point, not only the length.
    offCurve[64] ^= 1;
    for (const auto& bad : { agreement.substr(0, 64), offCurve })
        EXPECT_EQ(errorOf([&] { publicKeyFromWireForm(bad); }), malformed("public key"));
    EXPECT_EQ(deviceFingerprint(agreement, signing).size(), 32u);
    // The fingerprint is order-sensitive: swapping the agreement and signing keys gives a
    // different digest.
    EXPECT_NE(deviceFingerprint(agreement, signing), deviceFingerprint(signing, agreement));
    const std::string signature = identity.signature("bytes");
    EXPECT_EQ(signature.size(), 64u);
    EXPECT_TRUE(identity.signingPublicKey().isValidSignature(signature, "bytes"));
    const SoftwareDeviceIdentity peer;
    // Key agreement is symmetric: each side combines its private key with the other's public key
    // and reaches the same secret.
    EXPECT_EQ(identity.sharedSecret(peer.agreementPublicKey()), peer.sharedSecret(identity.agreementPublicKey()));
}
