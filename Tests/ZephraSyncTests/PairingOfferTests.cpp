/*
 * Checks PairingOffer, the initiator's offer that carries a pairing id, account, initiator
 * fingerprint, secret and expiry, shared as a "zrpair1:" code. It also checks the answer a joining
 * device builds from that offer. The tests pin code parsing limits, expiry clamping, that verify
 * rejects any altered answer, and field limits. They also check that both sides derive the same
 * six-digit comparison code and wrap binding.
 */
#include "ZephraModelKit/Support/Base64.h"
#include "ZephraSync/Canonical.h"
#include "ZephraSync/PairingOffer.h"

#include "SyncTestSupport.h"

using namespace zephra;
using namespace zephra::synctest;

namespace {

struct PairingFixture : ::testing::Test {
    SoftwareDeviceIdentity mac;
    SoftwareDeviceIdentity phone;
    // Made at the fractional time 1700000000.7, which becomes an expiry of 1700000000 whole
    // seconds.
    PairingOffer offer = PairingOffer::make("pair-1", "acct", mac, 1700000000.7);
    PairingAnswer answer = offer.answer(phone, "phone-1", "iPhone da Ana", RosterDevice::Platform::ios);
};

std::string codeOf(const Canonical& payload)
{
    return "zrpair1:" + base64::encodeURL(payload.data());
}

Canonical payload(std::string_view fingerprint, std::string_view secret, std::uint64_t expiry)
{
    Canonical buffer;
    // Field order of a code payload as these cases build it: tag, pairing id, account,
    // fingerprint, secret, then a 64-bit expiry.
    buffer.append("zrpair").append("p").append("a").append(fingerprint).append(secret).appendU64(expiry);
    return buffer;
}

} // namespace

TEST_F(PairingFixture, CodeRoundTripsAndClampsTheExpiry)
{
    EXPECT_EQ(offer.expiresAt(), 1700000000u);
    const std::string code = offer.code();
    EXPECT_EQ(code.substr(0, 8), "zrpair1:");
    // The code uses unpadded base64url, so it never contains '='.
    EXPECT_EQ(code.find('='), std::string::npos);
    const auto parsed = PairingOffer::fromCode(code);
    EXPECT_EQ(parsed.pairingID(), "pair-1");
    EXPECT_EQ(parsed.accountID(), "acct");
    EXPECT_EQ(parsed.initiatorFingerprint(), offer.initiatorFingerprint());
    EXPECT_EQ(parsed.secret(), offer.secret());
    EXPECT_EQ(parsed.expiresAt(), offer.expiresAt());
    // Times past latestExpiry clamp to it, and negative times clamp to 0.
    EXPECT_EQ(PairingOffer::make("p", "a", mac, 5.7e9).expiresAt(), PairingOffer::latestExpiry);
    EXPECT_EQ(PairingOffer::make("p", "a", mac, -3).expiresAt(), 0u);
    // An offer counts as expired at its expiry second itself, not only after it.
    EXPECT_TRUE(offer.isExpired(1700000000));
    EXPECT_FALSE(offer.isExpired(1699999999));
}

TEST_F(PairingFixture, CodeFaults)
{
    const std::string fp(32, 'f'), secret(32, 's');
    std::string longCode = codeOf(payload(fp, secret, 1));
    // Padded to exactly 1024 characters; a code of that length is refused.
    longCode += std::string(1024 - longCode.size(), 'A');
    struct Case {
        std::string code;
        const char* detail;
    };
    // The detail shows where a fault is caught. A bad prefix, padding, length, an expiry above
    // latestExpiry, a 31-byte secret or trailing bytes give "pairing code". A 33-byte field gives
    // "field too long". A 31-byte fingerprint reaches the offer check. A cut payload gives
    // "truncated".
    const Case cases[] = {
        { offer.code() + "=", "pairing code" },
        { "zrpair2:" + offer.code().substr(8), "pairing code" },
        { longCode, "pairing code" },
        { codeOf(payload(fp, secret, PairingOffer::latestExpiry + 1)), "pairing code" },
        { codeOf(payload(fp, std::string(31, 's'), 1)), "pairing code" },
        { codeOf(payload(fp, secret, 1).appendU8(0)), "pairing code" },
        { codeOf(payload(fp, std::string(33, 's'), 1)), "field too long" },
        { codeOf(payload(std::string(33, 'f'), secret, 1)), "field too long" },
        { codeOf(payload(std::string(31, 'f'), secret, 1)), "pairing offer" },
        { codeOf(Canonical().append("zrpair").append("p")), "truncated" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(errorOf([&] { PairingOffer::fromCode(c.code); }), malformed(c.detail)) << c.detail;
    // latestExpiry itself is still accepted.
    EXPECT_NO_THROW(PairingOffer::fromCode(codeOf(payload(fp, secret, PairingOffer::latestExpiry))));
    // The constructor refuses an empty pairing id and a 129-byte account id.
    EXPECT_EQ(errorOf([&] { PairingOffer("", "a", fp, secret, 0); }), malformed("pairing offer"));
    EXPECT_EQ(errorOf([&] { PairingOffer("p", std::string(129, 'a'), fp, secret, 0); }), malformed("pairing offer"));
}

TEST_F(PairingFixture, AnswerVerifiesAndAnyChangeBreaksIt)
{
    const auto responder = offer.verify(answer);
    ASSERT_TRUE(responder);
    EXPECT_EQ(responder->name, "iPhone da Ana");
    EXPECT_EQ(responder->deviceID, "phone-1");
    EXPECT_EQ(responder->signingKey, phone.signingPublicKey().x963());
    SoftwareDeviceIdentity other;
    // Each copy differs from the good answer in one field. The sixth comes from a separately made
    // offer with the same id, account, initiator and expiry, so the answer is bound to more than
    // those values.
    std::vector<PairingAnswer> changed(6, answer);
    changed[0].platform = RosterDevice::Platform::mac;
    changed[1].deviceID = "phone-2";
    changed[2].agreementKey = other.agreementPublicKey().x963();
    changed[3].signingKey = other.signingPublicKey().x963();
    changed[4].tag.pop_back();
    changed[5] = PairingOffer::make("pair-1", "acct", mac, 1700000000).answer(phone, "phone-1", "iPhone da Ana", RosterDevice::Platform::ios);
    for (const auto& wrong : changed)
        EXPECT_FALSE(offer.verify(wrong));
    // Every single-bit change to the sealed name must fail verification.
    for (std::size_t bit = 0; bit < answer.sealedName.size() * 8; ++bit) {
        auto altered = answer;
        altered.sealedName = flipBit(altered.sealedName, bit);
        EXPECT_FALSE(offer.verify(altered)) << bit;
    }
}

TEST_F(PairingFixture, NameAndIdLimits)
{
    const auto longest = offer.answer(phone, "phone-1", std::string(128, 'n'), RosterDevice::Platform::ios);
    // A name of the 128-byte maximum seals to 156 bytes. A 129-byte name, an empty name and a
    // 65-byte device id are refused.
    EXPECT_EQ(longest.sealedName.size(), 156u);
    EXPECT_TRUE(offer.verify(longest));
    EXPECT_EQ(errorOf([&] { offer.answer(phone, "phone-1", std::string(129, 'n'), RosterDevice::Platform::ios); }), malformed("device name"));
    EXPECT_EQ(errorOf([&] { offer.answer(phone, "phone-1", "", RosterDevice::Platform::ios); }), malformed("device name"));
    EXPECT_EQ(errorOf([&] { offer.answer(phone, std::string(65, 'd'), "n", RosterDevice::Platform::ios); }), malformed("device id"));
}

TEST_F(PairingFixture, ComparisonCodeAndWrapBinding)
{
    const auto responder = *offer.verify(answer);
    const auto joining = PairingOffer::fromCode(offer.code());
    const auto ownResponder = *joining.verify(answer);
    // The initiator uses its own offer and the joiner uses the offer parsed from the code; both
    // reach the same comparison code and wrap binding.
    EXPECT_EQ(offer.shortCode(responder), joining.shortCode(ownResponder));
    EXPECT_EQ(offer.shortCode(responder).size(), 6u);
    EXPECT_EQ(offer.wrapBinding(responder), joining.wrapBinding(ownResponder));
    auto renamed = responder;
    renamed.deviceID = "phone-9";
    renamed.name = "Outro";
    // The comparison code ignores device id and name but follows the signing key, while the wrap
    // binding changes with id and name.
    EXPECT_EQ(offer.shortCode(renamed), offer.shortCode(responder));
    EXPECT_NE(offer.wrapBinding(renamed), offer.wrapBinding(responder));
    auto rekeyed = responder;
    rekeyed.signingKey = mac.signingPublicKey().x963();
    EXPECT_NE(offer.shortCode(rekeyed), offer.shortCode(responder));
    EXPECT_TRUE(offer.matchesInitiator(mac.agreementPublicKey(), mac.signingPublicKey()));
    // matchesInitiator is order-sensitive: swapping the agreement and signing keys does not match.
    EXPECT_FALSE(offer.matchesInitiator(mac.signingPublicKey(), mac.agreementPublicKey()));
    // The digits are the value modulo 1,000,000, zero-padded to six. 0x000F4240 is 1,000,000 and
    // gives 000000, 0xFFFFFFFF is 4,294,967,295 and gives 967295, and 7 gives 000007.
    EXPECT_EQ(PairingOffer::comparisonDigits(0x000F4240u), "000000");
    EXPECT_EQ(PairingOffer::comparisonDigits(0xFFFFFFFFu), "967295");
    EXPECT_EQ(PairingOffer::comparisonDigits(7), "000007");
}
