// The sealed-record opener: bytes nobody sealed with the key never open (they
// fail with the core's own error, nothing else), and what is sealed opens to
// exactly itself.
#include "FuzzSupport.h"

#include "ZephraSync/RecordSealer.h"
#include "ZephraSync/SyncCryptoError.h"
#include "ZephraSync/SyncPadding.h"

using namespace zephra;

namespace {

const AccountKey& key()
{
    static const AccountKey value(1, std::string(32, '\x2a'), "acct");
    return value;
}

const SoftwareDeviceIdentity& author()
{
    static const SoftwareDeviceIdentity value;
    return value;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input = fuzz::bytes(data, size);
    const RecordContext context(RecordKind::command, "acct", "session", RecordDirection::toMac, 9, key());
    const auto lookup = [](const std::string&) -> std::optional<P256PublicKey> { return author().signingPublicKey(); };
    try {
        RecordSealer::open(input, key(), context, lookup);
        fuzz::require(false, "a record nobody sealed opened");
    } catch (const SyncCryptoError&) {
    }
    try {
        RecordSealer::openRaw(input, key(), context);
        fuzz::require(false, "a raw record nobody sealed opened");
    } catch (const SyncCryptoError&) {
    }
    if (input.size() <= SyncPadding::maxPlaintext - RecordSealer::signedOverhead) {
        const std::string sealed = RecordSealer::seal(input, key(), context, author(), "phone");
        const auto opened = RecordSealer::open(sealed, key(), context, lookup);
        fuzz::require(opened.payload == input && opened.signerID == "phone", "a sealed record did not open to itself");
    }
    return 0;
}
