/*
 * Builds a byte string one field at a time. Each append returns the builder so that calls chain,
 * and take() hands over the buffer.
 */
#include "ZephraSync/Canonical.h"

#include <limits>
#include <stdexcept>

namespace zephra {

Canonical& Canonical::append(std::string_view bytes)
{
    if (bytes.size() > std::numeric_limits<std::uint32_t>::max())
        throw std::length_error("a canonical field holds at most 4,294,967,295 bytes");
    // For example, "abc" becomes 00 00 00 03 61 62 63.
    appendU32(static_cast<std::uint32_t>(bytes.size()));
    m_data.append(bytes);
    return *this;
}

Canonical& Canonical::appendU8(std::uint8_t value)
{
    m_data.push_back(static_cast<char>(value));
    return *this;
}

Canonical& Canonical::appendU32(std::uint32_t value)
{
    // Most significant byte first, so 0x01020304 gives 01 02 03 04.
    for (int shift = 24; shift >= 0; shift -= 8)
        m_data.push_back(static_cast<char>((value >> shift) & 0xff));
    return *this;
}

Canonical& Canonical::appendU64(std::uint64_t value)
{
    for (int shift = 56; shift >= 0; shift -= 8)
        m_data.push_back(static_cast<char>((value >> shift) & 0xff));
    return *this;
}

Canonical& Canonical::appendRaw(std::string_view bytes)
{
    m_data.append(bytes);
    return *this;
}

} // namespace zephra
