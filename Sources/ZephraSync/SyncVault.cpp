/*
 * Three stores for the sync vault state share `load`, `save` and `clear`: one over a SecretStore
 * account, one in memory under a mutex, and one as a sealed file. `load` gives nothing when no
 * state is stored. Store and file failures are rethrown as SyncCryptoError::malformed with a short
 * reason.
 */
#include "ZephraSync/SyncVault.h"

#include "ZephraCodeKit/Settings/SecretStore.h"
#include "ZephraModelKit/Support/AtomicFile.h"
#include "ZephraSync/SyncCryptoError.h"

namespace zephra {

KeychainSyncVault::KeychainSyncVault(std::shared_ptr<SecretStore> store, std::string account)
    : m_store(std::move(store))
    , m_account(std::move(account))
{
}

std::optional<SyncVaultState> KeychainSyncVault::load()
{
    std::optional<std::string> text;
    try {
        text = m_store->read(m_account);
    } catch (const SecretStoreError& error) {
        // The store's status code is carried into the message.
        throw SyncCryptoError::malformed("Keychain read failed (" + std::to_string(error.status()) + ")");
    }
    if (!text)
        return std::nullopt;
    // Only SecretStoreError is caught above, so a JSON decoding failure from `fromJSON` propagates
    // as its own error.
    return SyncVaultState::fromJSON(*text);
}

void KeychainSyncVault::save(const SyncVaultState& state)
{
    try {
        m_store->write(state.json(), m_account);
    } catch (const SecretStoreError& error) {
        throw SyncCryptoError::malformed("Keychain write failed (" + std::to_string(error.status()) + ")");
    }
}

void KeychainSyncVault::clear()
{
    try {
        m_store->remove(m_account);
    } catch (const SecretStoreError& error) {
        throw SyncCryptoError::malformed("Keychain delete failed (" + std::to_string(error.status()) + ")");
    }
}

std::optional<SyncVaultState> MemorySyncVault::load()
{
    std::lock_guard lock(m_lock);
    // Returns a copy taken under the lock, so callers never see the state change after the call.
    return m_state;
}

void MemorySyncVault::save(const SyncVaultState& state)
{
    std::lock_guard lock(m_lock);
    m_state = state;
}

void MemorySyncVault::clear()
{
    std::lock_guard lock(m_lock);
    m_state.reset();
}

FileSyncVault::FileSyncVault(std::filesystem::path path, std::shared_ptr<const SecretSealer> sealer)
    : m_path(std::move(path))
    , m_sealer(std::move(sealer))
{
}

std::optional<SyncVaultState> FileSyncVault::load()
{
    std::error_code error;
    // An error while checking existence throws, while a plainly missing file means no state.
    if (!std::filesystem::exists(m_path, error)) {
        if (error)
            throw SyncCryptoError::malformed("vault");
        return std::nullopt;
    }
    try {
        return SyncVaultState::fromJSON(m_sealer->open(readFile(m_path)));
    } catch (...) {
        throw SyncCryptoError::malformed("vault");
    }
}

void FileSyncVault::save(const SyncVaultState& state)
{
    // Sealing happens outside the try, so a sealer failure is not rewrapped.
    const std::string sealed = m_sealer->seal(state.json());
    try {
        std::filesystem::create_directories(m_path.parent_path());
        // Written atomically with owner-only permissions.
        writeFileAtomically(m_path, sealed, 0600);
    } catch (...) {
        throw SyncCryptoError::malformed("vault write failed");
    }
}

void FileSyncVault::clear()
{
    std::error_code error;
    // With an error_code, removing a missing file reports no error, so clearing an empty vault
    // does not throw.
    std::filesystem::remove(m_path, error);
    if (error)
        throw SyncCryptoError::malformed("vault delete failed");
}

} // namespace zephra
