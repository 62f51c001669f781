#pragma once

#include <memory>
#include <optional>
#include <stop_token>
#include <string>

namespace zephra {

// Where the HTTP transports get their Authorization header and what they ask
// when the server answers 401. The OAuth session implements it. Both
// operations may be called from several threads at once.
class MCPAuthProvider {
public:
    virtual ~MCPAuthProvider() = default;

    // The whole header value ("Bearer …"); absent when there are no
    // credentials, and then no header is sent.
    virtual std::optional<std::string> authorizationHeader(const std::stop_token& token) = 0;

    // `wwwAuthenticate`: the 401 answer's challenge, absent when it had none.
    // True when the credentials were renewed and the request should go again.
    virtual bool handleUnauthorized(const std::optional<std::string>& wwwAuthenticate, const std::stop_token& token)
        = 0;

    // What the transports call: authorizationHeader(), with a failure of the
    // secret store turned into MCPError::credentials.
    std::optional<std::string> header(const std::stop_token& token);
};

} // namespace zephra
