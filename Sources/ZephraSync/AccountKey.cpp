#include "ZephraSync/AccountKey.h"

#include "ZephraSync/Canonical.h"
#include "ZephraSync/SyncCrypto.h"
#include "ZephraSync/SyncCryptoError.h"

namespace zephra {

AccountKey::AccountKey(std::uint32_t version, std::string_view raw, std::string accountID)
    : m_version(version)
    , m_accountID(std::move(accountID))
{
    if (raw.size() != 32)
        throw SyncCryptoError::malformed("account key must be 32 bytes");
    m_key = std::string(raw);
    m_keyID = derive("zrs-keyid/v1", std::nullopt, 16);
}

AccountKey AccountKey::generate(std::uint32_t version, std::string accountID)
{
    return AccountKey(version, synccrypto::randomBytes(32), std::move(accountID));
}

std::string AccountKey::derive(std::string_view label, std::optional<std::string_view> extra, std::size_t count) const
{
    Canonical info;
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
