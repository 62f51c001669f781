#include "ZephraCodeKit/MCP/PKCE.h"

#include "ZephraModelKit/Support/Base64.h"
#include "ZephraModelKit/Support/SHA256.h"

#include <openssl/rand.h>

#include <stdexcept>

namespace zephra {

std::string PKCE::randomToken(std::size_t bytes)
{
    std::string random(bytes == 0 ? 1 : bytes, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(random.data()), static_cast<int>(random.size())) != 1)
        throw std::runtime_error("the system's random source failed");
    return base64::encodeURL(random);
}

std::string PKCE::verifier()
{
    return randomToken(32);
}

std::string PKCE::challenge(std::string_view verifier)
{
    auto digest = SHA256::hash(verifier);
    return base64::encodeURL(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

} // namespace zephra
