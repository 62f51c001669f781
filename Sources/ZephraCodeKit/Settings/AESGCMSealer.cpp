#include "ZephraCodeKit/Settings/AESGCMSealer.h"

#include "ZephraModelKit/Support/AtomicFile.h"

#include <memory>
#include <stdexcept>
#include <system_error>

#include <openssl/evp.h>
#include <openssl/rand.h>

namespace zephra {

namespace {

constexpr std::size_t nonceSize = 12;
constexpr std::size_t tagSize = 16;

struct ContextFree {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using Context = std::unique_ptr<EVP_CIPHER_CTX, ContextFree>;

const unsigned char* bytesOf(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }
unsigned char* bytesOf(std::string& text) { return reinterpret_cast<unsigned char*>(text.data()); }

std::string randomBytes(std::size_t count)
{
    std::string bytes(count, '\0');
    if (RAND_bytes(bytesOf(bytes), static_cast<int>(count)) != 1)
        throw std::runtime_error("no random bytes for sealing");
    return bytes;
}

} // namespace

AESGCMSealer::AESGCMSealer(std::string key)
    : m_key(std::move(key))
{
    if (m_key.size() != keySize)
        throw std::invalid_argument("an AES-256-GCM key has 32 bytes");
}

std::shared_ptr<AESGCMSealer> AESGCMSealer::withKeyFile(const std::filesystem::path& keyFile)
{
    std::string key;
    try {
        key = readFile(keyFile);
    } catch (const std::system_error& error) {
        if (error.code() != std::errc::no_such_file_or_directory)
            throw;
        std::filesystem::create_directories(keyFile.parent_path());
        key = randomBytes(keySize);
        writeFileAtomically(keyFile, key, 0600);
    }
    return std::make_shared<AESGCMSealer>(std::move(key));
}

std::string AESGCMSealer::seal(std::string_view bytes) const
{
    std::string nonce = randomBytes(nonceSize);
    std::string out = nonce;
    out.resize(nonceSize + bytes.size() + tagSize);
    Context context(EVP_CIPHER_CTX_new());
    int length = 0;
    int finalLength = 0;
    if (!context || EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, bytesOf(m_key), bytesOf(nonce)) != 1
        || EVP_EncryptUpdate(context.get(), bytesOf(out) + nonceSize, &length, bytesOf(bytes), static_cast<int>(bytes.size())) != 1
        || EVP_EncryptFinal_ex(context.get(), bytesOf(out) + nonceSize + length, &finalLength) != 1
        || EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, tagSize, bytesOf(out) + nonceSize + bytes.size()) != 1)
        throw std::runtime_error("sealing failed");
    return out;
}

std::string AESGCMSealer::open(std::string_view sealed) const
{
    if (sealed.size() < nonceSize + tagSize)
        throw std::runtime_error("the sealed data is too short");
    std::string_view nonce = sealed.substr(0, nonceSize);
    std::string_view cipher = sealed.substr(nonceSize, sealed.size() - nonceSize - tagSize);
    std::string tag(sealed.substr(sealed.size() - tagSize));
    std::string out(cipher.size(), '\0');
    Context context(EVP_CIPHER_CTX_new());
    int length = 0;
    int finalLength = 0;
    if (!context || EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, bytesOf(m_key), bytesOf(nonce)) != 1
        || EVP_DecryptUpdate(context.get(), bytesOf(out), &length, bytesOf(cipher), static_cast<int>(cipher.size())) != 1
        || EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, tagSize, bytesOf(tag)) != 1
        || EVP_DecryptFinal_ex(context.get(), bytesOf(out) + length, &finalLength) != 1)
        throw std::runtime_error("the sealed data is damaged or was sealed with another key");
    return out;
}

} // namespace zephra
