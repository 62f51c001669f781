/*
 * Decodes Canonical's encoding by moving an offset through a viewed buffer. The uint32, uint64 and
 * string reads all go through bytes(), so its bounds check covers them all.
 */
#include "ZephraSync/CanonicalReader.h"

#include "ZephraModelKit/Support/UTF8.h"
#include "ZephraSync/SyncCryptoError.h"

namespace zephra {

std::string CanonicalReader::bytes(std::int64_t count)
{
    // The offset never passes the buffer's size, so the subtraction cannot wrap. A negative count
    // is refused rather than cast to a huge size.
    if (count < 0 || static_cast<std::uint64_t>(count) > m_data.size() - m_offset)
        throw SyncCryptoError::malformed("truncated");
    std::string out(m_data.substr(m_offset, static_cast<std::size_t>(count)));
    m_offset += static_cast<std::size_t>(count);
    return out;
}

std::uint32_t CanonicalReader::uint32()
{
    const std::string raw = bytes(4);
    std::uint32_t value = 0;
    // Big-endian fold: the bytes 00 00 01 00 give 256.
    for (unsigned char byte : raw)
        value = (value << 8) | byte;
    return value;
}

std::uint64_t CanonicalReader::uint64()
{
    const std::string raw = bytes(8);
    std::uint64_t value = 0;
    for (unsigned char byte : raw)
        value = (value << 8) | byte;
    return value;
}

std::string CanonicalReader::string(std::int64_t max)
{
    const std::size_t start = m_offset;
    const std::uint32_t length = uint32();
    // The length is judged before the bytes, so an over-long field in a short
    // buffer is "field too long", not "truncated".
    if (static_cast<std::int64_t>(length) > max) {
        // The length prefix was already consumed, and rewinding puts the position back to where it
        // was before the read.
        m_offset = start;
        throw SyncCryptoError::malformed("field too long");
    }
    try {
        std::string text = bytes(length);
        // A field whose length fit still fails here if its bytes are not valid UTF-8.
        if (!utf8::isValid(text))
            throw SyncCryptoError::malformed("not UTF-8");
        return text;
    } catch (...) {
        m_offset = start;
        throw;
    }
}

} // namespace zephra
