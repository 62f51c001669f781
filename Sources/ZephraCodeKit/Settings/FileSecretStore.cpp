#include "ZephraCodeKit/Settings/FileSecretStore.h"

#include "ZephraModelKit/Support/AtomicFile.h"
#include "ZephraModelKit/Support/UTF8.h"
#include "ZephraModelKit/Support/SHA256.h"
#include "ZephraModelKit/Support/Text.h"

#include <cerrno>
#include <system_error>

#include <sys/stat.h>

namespace zephra {

namespace {

constexpr mode_t folderMode = 0700;
constexpr mode_t fileMode = 0600;

// Each missing folder is made 0700 from the start, so a secret never sits,
// even briefly, in a folder others can list.
void makePrivateFolder(const std::filesystem::path& folder)
{
    std::error_code error;
    if (std::filesystem::is_directory(folder, error))
        return;
    if (folder.has_parent_path() && folder.parent_path() != folder)
        makePrivateFolder(folder.parent_path());
    if (::mkdir(folder.c_str(), folderMode) != 0 && errno != EEXIST)
        throw std::system_error(errno, std::generic_category(), "cannot create " + folder.string());
}

} // namespace

FileSecretStore::FileSecretStore(std::filesystem::path directory, std::shared_ptr<const SecretSealer> sealer)
    : m_directory(std::move(directory))
    , m_sealer(std::move(sealer))
{
}

std::filesystem::path FileSecretStore::fileFor(std::string_view account) const
{
    return m_directory / (SHA256::hexHash(account) + ".secret");
}

std::optional<std::string> FileSecretStore::read(std::string_view account) const
{
    auto path = fileFor(account);
    std::error_code error;
    if (!std::filesystem::exists(path, error))
        return std::nullopt;
    try {
        return utf8::decodeLossy(m_sealer->open(readFile(path)));
    } catch (const std::exception& failure) {
        throw SecretStoreError::file(std::string("cannot open the stored secret: ") + failure.what());
    }
}

void FileSecretStore::write(std::string_view secret, std::string_view account)
{
    try {
        std::string sealed = m_sealer->seal(secret);
        makePrivateFolder(m_directory);
        writeFileAtomically(fileFor(account), sealed, fileMode);
    } catch (const std::exception& failure) {
        throw SecretStoreError::file(std::string("cannot store the secret: ") + failure.what());
    }
}

void FileSecretStore::remove(std::string_view account)
{
    auto path = fileFor(account);
    std::error_code error;
    if (!std::filesystem::exists(path, error))
        return;
    if (!std::filesystem::remove(path, error) && error)
        throw SecretStoreError::file("cannot delete the secret: " + error.message());
}

} // namespace zephra
