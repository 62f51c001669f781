#pragma once

#include "ZephraModelKit/ByteLines.h"
#include "ZephraModelKit/Support/HTTPClient.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>

namespace zephra {

// The body of a response as a pull sequence of bytes, read as it arrives. Used
// by one thread at a time; destroying it stops the transfer.
class HTTPByteStream {
public:
    explicit HTTPByteStream(std::unique_ptr<HTTPResponse> response)
        : m_response(std::move(response))
    {
    }

    // The next byte; absent at the end of the body. A transport failure is
    // thrown where the data stops (HTTPError), and CancellationError when the
    // stop token given for the request fires.
    std::optional<std::uint8_t> next()
    {
        if (m_index < m_chunk.size())
            return static_cast<std::uint8_t>(m_chunk[m_index++]);
        return nextFromNewChunk();
    }

    // The body as text lines cut by ByteLines.
    class Lines;
    Lines lines() &&;

private:
    std::optional<std::uint8_t> nextFromNewChunk();

    std::unique_ptr<HTTPResponse> m_response;
    std::string m_chunk;
    std::size_t m_index = 0;
    bool m_ended = false;
};

// Reads its bytes as lines; failures of the byte stream pass through unchanged.
class HTTPByteStream::Lines {
public:
    explicit Lines(HTTPByteStream bytes)
        : m_bytes(std::move(bytes))
    {
    }
    // The next non-empty line; absent once the body has ended.
    std::optional<std::string> next();

private:
    HTTPByteStream m_bytes;
    ByteLines m_lines;
    bool m_done = false;
};

inline HTTPByteStream::Lines HTTPByteStream::lines() &&
{
    return Lines(std::move(*this));
}

// Starts the request and returns once its head has arrived, with the body still
// to be read. Throws HTTPError when no head arrives, CancellationError when
// `token` fires first.
std::pair<HTTPByteStream, HTTPResponseHead> streamedBytes(HTTPClient& client, const HTTPRequest& request,
    std::stop_token token = {});

} // namespace zephra
