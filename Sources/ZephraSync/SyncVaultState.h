#pragma once

#include "ZephraSync/SignedRoster.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zephra {

// A device removed from the roster; its records stay trusted for key
// versions before its removal.
struct FormerDevice {
    std::string id;
    std::string name;
    std::string platform; // "mac" or "ios"
    std::string signingKey;
    std::uint32_t removedAtKeyVersion = 0;

    FormerDevice() = default;
    FormerDevice(std::string id, std::string name, std::string platform, std::string signingKey,
        std::uint32_t removedAtKeyVersion);
    FormerDevice(const RosterDevice& device, std::uint32_t removedAtKeyVersion);
    // As a roster entry for signature checks: no agreement key, added at 0.
    // Absent when the platform text is not "mac" or "ios".
    std::optional<RosterDevice> rosterDevice() const;

    bool operator==(const FormerDevice&) const = default;
};

// Everything this device keeps of its sync membership. It holds private keys:
// never log it, and write it only to the vault.
struct SyncVaultState {
    enum class IdentityKind { software, enclave };

    std::string accountID;
    std::string deviceID;
    IdentityKind identityKind = IdentityKind::software;
    std::string identity;                   // the identity's stored form
    std::map<std::string, std::string> keys; // decimal version → 32 raw bytes
    std::string roster;                      // the pinned roster's stored form
    std::optional<std::string> commandOrder;
    std::optional<std::vector<FormerDevice>> formerDevices;

    bool operator==(const SyncVaultState&) const = default;

    // The vault JSON, members in field order; optional members only when present.
    std::string json() const;
    // Throws SyncCryptoError::malformed("vault") for anything that is not a vault JSON.
    static SyncVaultState fromJSON(std::string_view text);
};

} // namespace zephra
