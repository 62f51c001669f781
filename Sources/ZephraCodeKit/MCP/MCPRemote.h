#pragma once

#include "ZephraCodeKit/MCP/MCPOAuthUserAgent.h"
#include "ZephraCodeKit/MCP/MCPServerConfig.h"
#include "ZephraCodeKit/MCP/MCPServerStatus.h"
#include "ZephraCodeKit/Settings/SecretStore.h"
#include "ZephraModelKit/Support/HTTPClient.h"

#include <exception>
#include <memory>
#include <stop_token>
#include <string>

namespace zephra {

// What the settings window and the command line ("mcp login", "mcp logout",
// "mcp list") do with one configured server outside a session: test it, sign
// in through the browser, forget a sign-in, tell whether one is stored.
// Stateless; every operation may run on any thread.
namespace MCPRemote {

// A configuration without a usable remote URL.
class RemoteError : public std::exception {
public:
    enum class Kind { badURL, notRemote };
    static RemoteError badURL(std::string url) { return RemoteError(Kind::badURL, std::move(url)); }
    static RemoteError notRemote() { return RemoteError(Kind::notRemote, {}); }

    Kind kind() const { return m_kind; }
    const std::string& url() const { return m_url; }
    const std::string& description() const { return m_description; }
    const char* what() const noexcept override { return m_description.c_str(); }
    bool operator==(const RemoteError& other) const { return m_kind == other.m_kind && m_url == other.m_url; }

private:
    RemoteError(Kind kind, std::string url);
    Kind m_kind;
    std::string m_url;
    std::string m_description;
};

// The server's URL as configured (no secure-address rule here). Throws
// RemoteError.
URL serverURL(const MCPServerConfig& server);

// Connects the server as a session would (20 s, the stored sign-in used and
// renewed, never a browser), reads its status and closes it again. Never
// throws.
MCPServerStatus check(const MCPServerConfig& server, std::shared_ptr<SecretStore> store,
    std::shared_ptr<HTTPClient> client = nullptr, const std::stop_token& token = {});

// Signs in through `userAgent`, stores the tokens, and returns check().
// Throws RemoteError, MCPOAuthError, SecretStoreError, the user agent's
// failures, or CancellationError when `token` fires.
MCPServerStatus login(const MCPServerConfig& server, std::shared_ptr<SecretStore> store,
    std::shared_ptr<MCPOAuthUserAgent> userAgent, std::shared_ptr<HTTPClient> client = nullptr,
    const std::stop_token& token = {});

// Forgets the stored sign-in; never throws.
void logout(const MCPServerConfig& server, std::shared_ptr<SecretStore> store);

// A sign-in is stored (expired or not); false on any failure.
bool isSignedIn(const MCPServerConfig& server, const SecretStore& store);

} // namespace MCPRemote

} // namespace zephra
