/*
 * Holds one version of an account key and derives every other key from it through HKDF, using a
 * Canonical info string of label, account id, version and an optional extra. The key id and meta
 * key are derived once at construction. Session keys are derived on demand and kept in a map
 * inside a Derived block, which copies share through a shared pointer and which is guarded by its
 * own mutex.
 */
#include "ZephraSync/AccountKey.h"

#include "ZephraSync/Canonical.h"
#include "ZephraSync/SyncCrypto.h"
#include "ZephraSync/SyncCryptoError.h"

#include <map>
#include <mutex>

namespace zephra {

struct AccountKey::Derived {
    std::string metaKey;
    std::mutex lock;
    std::map<std::string, std::string, std::less<>> sessionKeys;
};

AccountKey::AccountKey(std::uint32_t version, std::string_view raw, std::string accountID)
    : m_version(version)
    , m_accountID(std::move(accountID))
{
    if (raw.size() != 32)
        throw SyncCryptoError::malformed("account key must be 32 bytes");
    // Assigned before the derive calls below, which read m_key, m_accountID and m_version.
    m_key = std::string(raw);
    m_keyID = derive("zrs-keyid/v1", std::nullopt, 16);
    m_derived = std::make_shared<Derived>();
    m_derived->metaKey = derive("zephra-sync/meta/v1", std::nullopt, 32);
}

std::string AccountKey::sessionRecordKey(std::string_view sessionID) const
{
    {
        std::lock_guard lock(m_derived->lock);
        if (auto found = m_derived->sessionKeys.find(sessionID); found != m_derived->sessionKeys.end())
            return found->second;
    }
    // Derived outside the lock, so two threads may derive the same session's key at once; the
    // result is the same either way, and emplace keeps the first entry.
    std::string key = derive("zephra-sync/session/v1", sessionID, 32);
    std::lock_guard lock(m_derived->lock);
    // A few sessions are busy at a time; a full memory starts over.
    if (m_derived->sessionKeys.size() >= 256)
        m_derived->sessionKeys.clear();
    m_derived->sessionKeys.emplace(std::string(sessionID), key);
    return key;
}

const std::string& AccountKey::metaRecordKey() const
{
    return m_derived->metaKey;
}

AccountKey AccountKey::generate(std::uint32_t version, std::string accountID)
{
    return AccountKey(version, synccrypto::randomBytes(32), std::move(accountID));
}

std::string AccountKey::derive(std::string_view label, std::optional<std::string_view> extra, std::size_t count) const
{
    Canonical info;
    // For example, the label "zrs-keyid/v1" (12 bytes) encodes as 00 00 00 0c and the label, then
    // the account id with its own length, then the version as four bytes.
    info.append(label).append(m_accountID).appendU32(m_version);
    if (extra)
        info.append(*extra);
    return synccrypto::hkdfSHA256(m_key, {}, info.data(), count);
}

std::string AccountKey::notificationKey() const
{
    return derive("zephra-sync/notify/v1", std::nullopt, 32);
}

} // namespace zephra
