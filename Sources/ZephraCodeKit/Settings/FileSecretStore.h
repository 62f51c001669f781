#pragma once

#include "ZephraCodeKit/Settings/SecretStore.h"
#include "ZephraModelKit/SecretSealer.h"

#include <filesystem>
#include <memory>

namespace zephra {

// One sealed file per account, named by the SHA-256 of the account (so no
// account name can reach outside the folder) with ".secret". The folder is
// made 0700 and each file 0600; files are replaced atomically.
class FileSecretStore final : public SecretStore {
public:
    FileSecretStore(std::filesystem::path directory, std::shared_ptr<const SecretSealer> sealer);

    const std::filesystem::path& directory() const { return m_directory; }
    std::filesystem::path fileFor(std::string_view account) const;

    // Opened bytes that are not UTF-8 come back with replacement characters.
    std::optional<std::string> read(std::string_view account) const override;
    void write(std::string_view secret, std::string_view account) override;
    void remove(std::string_view account) override;

private:
    std::filesystem::path m_directory;
    std::shared_ptr<const SecretSealer> m_sealer;
};

} // namespace zephra
