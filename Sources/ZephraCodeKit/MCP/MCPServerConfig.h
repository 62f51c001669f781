#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace zephra {

// Sign-in settings of a remote server; all empty unless an "oauth" object
// gave them.
struct MCPOAuthConfig {
    std::optional<std::string> clientID;
    std::optional<std::string> clientSecret;
    std::vector<std::string> scopes;
    std::optional<std::int64_t> callbackPort;

    bool operator==(const MCPOAuthConfig&) const = default;
};

// One configured MCP server, with its variables already expanded.
struct MCPServerConfig {
    // A local server started as a child process, spoken to over its
    // standard input and output.
    struct Stdio {
        std::string command;
        std::vector<std::string> arguments;
        std::map<std::string, std::string> environment;
        bool operator==(const Stdio&) const = default;
    };
    // A remote server over streamable HTTP.
    struct HTTP {
        std::string url;
        std::map<std::string, std::string> headers;
        bool operator==(const HTTP&) const = default;
    };
    // A remote server over the older HTTP with an event stream.
    struct SSE {
        std::string url;
        std::map<std::string, std::string> headers;
        bool operator==(const SSE&) const = default;
    };
    using Transport = std::variant<Stdio, HTTP, SSE>;

    Transport transport;
    MCPOAuthConfig oauth;
    // False only when the entry said "oauth": false.
    bool oauthEnabled = true;

    bool operator==(const MCPServerConfig&) const = default;
};

} // namespace zephra
