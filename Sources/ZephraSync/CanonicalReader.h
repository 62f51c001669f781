#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zephra {

// Reads what `Canonical` wrote. Every read throws SyncCryptoError::malformed
// ("truncated", "field too long", "not UTF-8") and leaves the position where
// it was when it fails. The reader views the bytes; they must outlive it.
class CanonicalReader {
public:
    explicit CanonicalReader(std::string_view data)
        : m_data(data)
    {
    }

    std::string bytes(std::int64_t count);
    std::uint32_t uint32();
    std::uint64_t uint64();
    std::string string(std::int64_t max);

    std::size_t offset() const { return m_offset; }
    bool atEnd() const { return m_offset == m_data.size(); }

private:
    std::string_view m_data;
    std::size_t m_offset = 0;
};

} // namespace zephra
