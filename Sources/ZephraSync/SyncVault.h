#pragma once

#include "ZephraModelKit/SecretSealer.h"
#include "ZephraSync/SyncVaultState.h"

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

namespace zephra {

class SecretStore;

// Where this device's membership is kept. Loading gives the whole state or
// nothing stored; a state that cannot be read is an error, never an empty vault.
class SyncVault {
public:
    virtual ~SyncVault() = default;
    virtual std::optional<SyncVaultState> load() = 0;
    virtual void save(const SyncVaultState& state) = 0;
    // Clearing an empty vault succeeds.
    virtual void clear() = 0;
};

// One item in the desktop keyring (Secret Service), attributes "service" and
// "account" ("sync-" + account id). Keyring failures are
// SyncCryptoError::malformed("Keychain read failed (<status>)") and the like.
class KeychainSyncVault final : public SyncVault {
public:
    KeychainSyncVault(std::shared_ptr<SecretStore> store, std::string account);

    std::optional<SyncVaultState> load() override;
    void save(const SyncVaultState& state) override;
    void clear() override;

private:
    std::shared_ptr<SecretStore> m_store;
    std::string m_account;
};

// The state in memory, for tests; shared between threads.
class MemorySyncVault final : public SyncVault {
public:
    explicit MemorySyncVault(std::optional<SyncVaultState> state = std::nullopt)
        : m_state(std::move(state))
    {
    }

    std::optional<SyncVaultState> load() override;
    void save(const SyncVaultState& state) override;
    void clear() override;

private:
    std::mutex m_lock;
    std::optional<SyncVaultState> m_state;
};

// The state in one file sealed by `sealer`, replaced atomically.
class FileSyncVault final : public SyncVault {
public:
    FileSyncVault(std::filesystem::path path, std::shared_ptr<const SecretSealer> sealer);

    std::optional<SyncVaultState> load() override;
    void save(const SyncVaultState& state) override;
    void clear() override;

private:
    std::filesystem::path m_path;
    std::shared_ptr<const SecretSealer> m_sealer;
};

} // namespace zephra
