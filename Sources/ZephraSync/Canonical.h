#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zephra {

// The length-prefixed, big-endian encoding of everything the sync core
// hashes, derives from, authenticates or signs. Strings and byte strings
// encode alike: a 32-bit length, then the bytes.
class Canonical {
public:
    Canonical& append(std::string_view bytes);
    Canonical& appendU8(std::uint8_t value);
    Canonical& appendU32(std::uint32_t value);
    Canonical& appendU64(std::uint64_t value);
    // Bytes added as they are, without a length (a signature at the very end).
    Canonical& appendRaw(std::string_view bytes);

    const std::string& data() const { return m_data; }
    std::string take() { return std::move(m_data); }

private:
    std::string m_data;
};

} // namespace zephra
