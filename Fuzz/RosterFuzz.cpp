// The roster parsers: whatever they accept writes back to the very same bytes,
// so no two encodings of one roster exist and nothing is skipped silently.
#include "FuzzSupport.h"

#include "ZephraSync/SignedRoster.h"
#include "ZephraSync/SyncCryptoError.h"

using namespace zephra;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input = fuzz::bytes(data, size);
    try {
        const Roster roster = Roster::decode(input);
        fuzz::require(roster.canonical() == input, "a decoded roster encodes differently");
        fuzz::require(!roster.devices.empty() && roster.devices.size() <= Roster::maxDevices, "a device count out of bounds");
    } catch (const SyncCryptoError& error) {
        fuzz::require(error.kind() == SyncCryptoError::Kind::malformed, "a decoding error that is not malformed");
    }
    try {
        const SignedRoster signedRoster = SignedRoster::fromStoredForm(input);
        fuzz::require(signedRoster.storedForm() == input, "a stored roster writes back differently");
    } catch (const SyncCryptoError& error) {
        fuzz::require(error.kind() == SyncCryptoError::Kind::malformed, "a stored-form error that is not malformed");
    }
    return 0;
}
