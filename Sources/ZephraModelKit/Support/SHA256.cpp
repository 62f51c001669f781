#include "ZephraModelKit/Support/SHA256.h"

#include "ZephraModelKit/Support/Hex.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace zephra {

struct SHA256::Context {
    struct Free {
        void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
    };
    std::unique_ptr<EVP_MD_CTX, Free> evp;

    Context()
        : evp(EVP_MD_CTX_new())
    {
        if (!evp)
            throw std::bad_alloc();
        start();
    }

    void start()
    {
        if (EVP_DigestInit_ex(evp.get(), EVP_sha256(), nullptr) != 1)
            throw std::runtime_error("SHA-256 is not available from OpenSSL");
    }
};

SHA256::SHA256()
    : m_context(std::make_unique<Context>())
{
}

SHA256::~SHA256() = default;
SHA256::SHA256(SHA256&&) noexcept = default;
SHA256& SHA256::operator=(SHA256&&) noexcept = default;

void SHA256::update(std::string_view bytes)
{
    if (EVP_DigestUpdate(m_context->evp.get(), bytes.data(), bytes.size()) != 1)
        throw std::runtime_error("SHA-256 update failed");
}

SHA256::Digest SHA256::finish()
{
    Digest digest {};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(m_context->evp.get(), digest.data(), &length) != 1 || length != digest.size())
        throw std::runtime_error("SHA-256 finish failed");
    m_context->start();
    return digest;
}

SHA256::Digest SHA256::hash(std::string_view bytes)
{
    Digest digest {};
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 failed");
    return digest;
}

std::string SHA256::hexHash(std::string_view bytes)
{
    return hex::encode(hash(bytes));
}

} // namespace zephra
