#include "ZephraModelKit/ByteLines.h"

#include "ZephraModelKit/Support/Text.h"
#include "ZephraModelKit/Support/UTF8.h"

#include <cstddef>
#include <string_view>

namespace zephra {

namespace {

// Length of the terminator that the buffer's last byte completes, or 0.
std::size_t terminatorLength(std::string_view buffer)
{
    auto byteAt = [&](std::size_t fromEnd) { return static_cast<std::uint8_t>(buffer[buffer.size() - fromEnd]); };
    std::uint8_t last = byteAt(1);
    if (last >= 10 && last <= 13)
        return 1;
    if (last == 0x85 && buffer.size() >= 2 && byteAt(2) == 0xC2)
        return 2;
    if ((last == 0xA8 || last == 0xA9) && buffer.size() >= 3 && byteAt(3) == 0xE2 && byteAt(2) == 0x80)
        return 3;
    return 0;
}

} // namespace

std::optional<std::string> ByteLines::append(std::uint8_t byte)
{
    m_buffer.push_back(static_cast<char>(byte));
    std::size_t terminator = terminatorLength(m_buffer);
    if (terminator == 0)
        return std::nullopt;
    std::size_t contentLength = m_buffer.size() - terminator;
    std::optional<std::string> line;
    if (contentLength > 0)
        line = utf8::decodeLossy(std::string_view(m_buffer).substr(0, contentLength));
    m_buffer.clear(); // keeps the capacity for the next line
    return line;
}

std::optional<std::string> ByteLines::finish()
{
    std::optional<std::string> line;
    if (!m_buffer.empty())
        line = utf8::decodeLossy(m_buffer);
    m_buffer.clear();
    return line;
}

} // namespace zephra
