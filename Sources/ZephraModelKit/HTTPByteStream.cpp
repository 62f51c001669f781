#include "ZephraModelKit/HTTPByteStream.h"

namespace zephra {

std::optional<std::uint8_t> HTTPByteStream::nextFromNewChunk()
{
    while (!m_ended && m_response) {
        m_chunk.clear(); // keeps the capacity; the client swaps its buffer in
        m_index = 0;
        if (!m_response->readChunk(m_chunk)) {
            m_ended = true;
            m_response.reset(); // the transfer is over; let its resources go
            break;
        }
        if (!m_chunk.empty())
            return static_cast<std::uint8_t>(m_chunk[m_index++]);
    }
    return std::nullopt;
}

std::optional<std::string> HTTPByteStream::Lines::next()
{
    if (m_done)
        return std::nullopt;
    while (auto byte = m_bytes.next()) {
        if (auto line = m_lines.append(*byte))
            return line;
    }
    m_done = true;
    return m_lines.finish();
}

std::pair<HTTPByteStream, HTTPResponseHead> streamedBytes(HTTPClient& client, const HTTPRequest& request,
    std::stop_token token)
{
    auto response = client.send(request, std::move(token));
    HTTPResponseHead head = response->head();
    return { HTTPByteStream(std::move(response)), std::move(head) };
}

} // namespace zephra
