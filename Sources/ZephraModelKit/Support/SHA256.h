#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace zephra {

// SHA-256, in one call or fed piece by piece.
class SHA256 {
public:
    static constexpr std::size_t digestSize = 32;
    using Digest = std::array<std::uint8_t, digestSize>;

    static Digest hash(std::string_view bytes);
    // Lower-case hexadecimal text of the digest.
    static std::string hexHash(std::string_view bytes);

    SHA256();
    ~SHA256();
    SHA256(SHA256&&) noexcept;
    SHA256& operator=(SHA256&&) noexcept;

    void update(std::string_view bytes);
    // The digest of everything fed so far; the hasher then starts over.
    Digest finish();

private:
    struct Context;
    std::unique_ptr<Context> m_context;
};

} // namespace zephra
