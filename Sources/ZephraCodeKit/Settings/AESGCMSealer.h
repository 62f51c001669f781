#pragma once

#include "ZephraModelKit/SecretSealer.h"

#include <filesystem>
#include <memory>

namespace zephra {

// AES-256-GCM: a fresh 12-byte nonce, the ciphertext and the 16-byte tag.
// Opening checks the tag, so damaged data or another key is an error.
class AESGCMSealer final : public SecretSealer {
public:
    static constexpr std::size_t keySize = 32;

    // Throws std::invalid_argument unless the key has 32 bytes.
    explicit AESGCMSealer(std::string key);

    // The key kept in a 0600 file of its own, made with random bytes the
    // first time. Protects the sealed files from anyone who cannot read the
    // key file; not from the user's own account.
    static std::shared_ptr<AESGCMSealer> withKeyFile(const std::filesystem::path& keyFile);

    std::string seal(std::string_view bytes) const override;
    std::string open(std::string_view sealed) const override;

private:
    std::string m_key;
};

} // namespace zephra
