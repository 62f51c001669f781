#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zephra {

// One version of the account's shared 32-byte key, bound to its account.
// Every key that touches data, and the key id seen on the wire, is derived
// from it with HKDF-SHA256 (empty salt) over the label, the account id and
// the version.
class AccountKey {
public:
    // Throws SyncCryptoError::malformed("account key must be 32 bytes").
    AccountKey(std::uint32_t version, std::string_view raw, std::string accountID);
    static AccountKey generate(std::uint32_t version, std::string accountID);

    std::uint32_t version() const { return m_version; }
    const std::string& accountID() const { return m_accountID; }
    const std::string& raw() const { return m_key; }
    // 16 bytes.
    const std::string& keyID() const { return m_keyID; }
    std::string notificationKey() const;
    // `extra` absent adds nothing to the info, not even an empty length.
    std::string derive(std::string_view label, std::optional<std::string_view> extra, std::size_t count) const;
    // The record keys: of a session's events and commands, and of metas and
    // rosters. Remembered (shared by copies of this key), since every record
    // sealed or opened needs one.
    std::string sessionRecordKey(std::string_view sessionID) const;
    const std::string& metaRecordKey() const;

private:
    std::uint32_t m_version;
    std::string m_accountID;
    std::string m_key;
    std::string m_keyID; // derived once: every record context compares it
    struct Derived;
    std::shared_ptr<Derived> m_derived;
};

} // namespace zephra
