#pragma once

#include "ZephraModelKit/Support/URL.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zephra {

// A transport failure: no connection, reset, idle time-out, TLS. Never used for
// HTTP error statuses and never for our own cancellation.
class HTTPError : public std::runtime_error {
public:
    enum class Kind { connect, timeout, transfer, invalidRequest };
    HTTPError(Kind kind, const std::string& description)
        : std::runtime_error(description)
        , m_kind(kind)
    {
    }
    Kind kind() const { return m_kind; }

private:
    Kind m_kind;
};

using HTTPHeaders = std::vector<std::pair<std::string, std::string>>;

struct HTTPRequest {
    explicit HTTPRequest(URL url, std::string method = "GET")
        : url(std::move(url))
        , method(std::move(method))
    {
    }
    URL url;
    std::string method;
    HTTPHeaders headers; // sent in order
    std::string body;
    // The transfer fails when no byte moves for this long. A reply that keeps
    // streaming is never cut.
    double idleTimeout = 60;
    double connectTimeout = 30;
    // A hard cap on the whole transfer; absent for streams.
    std::optional<double> totalTimeout;
    // Only when a caller asks; never for requests that carry credentials.
    bool followRedirects = false;
    // Offers every content coding libcurl can decode (gzip, deflate, br…) and
    // hands the body over decoded.
    bool acceptCompressed = false;
    // The client's thread checks that the body is UTF-8 as it arrives, so
    // that its reader need not (see HTTPResponse::bodyIsUTF8).
    bool checkUTF8 = false;
};

struct HTTPResponseHead {
    int status = 0;
    HTTPHeaders headers; // as received, in order
    // Case-insensitive; the last field of that name.
    std::optional<std::string> header(std::string_view name) const;
};

// A response whose head has arrived and whose body is read as it comes.
class HTTPResponse {
public:
    virtual ~HTTPResponse() = default;
    virtual const HTTPResponseHead& head() const = 0;
    int status() const { return head().status; }
    // Appends the next piece of the body to `out`; false at the end of the body
    // (an empty `out` then leaves its room to the client, for later bodies).
    // Throws HTTPError on transport failure, CancellationError when the stop
    // token given to `send` fired.
    virtual bool readChunk(std::string& out) = 0;
    // Whether the body handed over so far is UTF-8, but for a sequence cut at
    // its end that the next piece may finish; once `readChunk` said the body
    // ended, whether the whole body is. Always false unless the request asked
    // for the check.
    virtual bool bodyIsUTF8() const { return false; }
    // Reads until the end, or until more than `limit` bytes are held.
    std::string readAll(std::size_t limit = static_cast<std::size_t>(-1));
};

// One libcurl-based client. Connections are reused between requests of the
// same client. Safe to use from many threads at once.
class HTTPClient {
public:
    HTTPClient();
    ~HTTPClient();
    HTTPClient(const HTTPClient&) = delete;
    HTTPClient& operator=(const HTTPClient&) = delete;

    // Returns once the response head has arrived. Throws HTTPError when no head
    // arrives, CancellationError when `token` fires first.
    std::unique_ptr<HTTPResponse> send(const HTTPRequest& request, std::stop_token token = {});

    // The process-wide client.
    static std::shared_ptr<HTTPClient> shared();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace zephra
