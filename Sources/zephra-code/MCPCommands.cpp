/*
 * Carries out the MCP subcommands: listing the configured servers with their status, signing in to
 * a remote server and signing out. run dispatches on the command's variant to helpers that print
 * through the Output callback and return an exit code of 0 or 1. Remote work goes through the
 * callbacks in MCPRemoteOperations. MCPRemoteOperations::remote builds them over MCPRemote, with
 * the secret store wrapped so a keyring read failure counts as no stored secret. Sign-in wraps the
 * caller's user agent so the authorization address is printed before the browser step.
 */
#include "zephra-code/MCPCommands.h"

#include "ZephraCodeKit/MCP/MCPRemote.h"
#include "ZephraModelKit/Support/Text.h"

#include <exception>
#include <optional>
#include <type_traits>

namespace zephra {

namespace {

// Passes the sign-in on to another user agent, printing the address it opens
// first, for a terminal where no browser comes up.
class AnnouncingUserAgent final : public MCPOAuthUserAgent {
public:
    AnnouncingUserAgent(std::shared_ptr<MCPOAuthUserAgent> wrapped, MCPRemoteOperations::Output output)
        : m_wrapped(std::move(wrapped))
        , m_output(std::move(output))
    {
    }

    std::unique_ptr<MCPOAuthUserAgentSession> begin(std::optional<std::int64_t> preferredPort) override
    {
        // Each session wraps the one the wrapped agent begins and shares the same output callback.
        return std::make_unique<Session>(m_wrapped->begin(preferredPort), m_output);
    }

private:
    class Session final : public MCPOAuthUserAgentSession {
    public:
        Session(std::unique_ptr<MCPOAuthUserAgentSession> wrapped, MCPRemoteOperations::Output output)
            : m_wrapped(std::move(wrapped))
            , m_output(std::move(output))
        {
        }
        URL redirectURI() const override { return m_wrapped->redirectURI(); }
        URL authorize(const URL& authorizationURL, double timeout, const std::stop_token& token) override
        {
            // Printed before delegating, so the address shows even while the wrapped authorize
            // blocks waiting for the redirect.
            m_output("If the browser does not open, visit:\n" + authorizationURL.text());
            return m_wrapped->authorize(authorizationURL, timeout, token);
        }
        void cancel() override { m_wrapped->cancel(); }

    private:
        std::unique_ptr<MCPOAuthUserAgentSession> m_wrapped;
        MCPRemoteOperations::Output m_output;
    };

    std::shared_ptr<MCPOAuthUserAgent> m_wrapped;
    MCPRemoteOperations::Output m_output;
};

// A store that reads nothing when the keyring cannot be reached, so that a
// server that needs no sign-in is still usable without one; writes still fail.
class ReadTolerantStore final : public SecretStore {
public:
    explicit ReadTolerantStore(std::shared_ptr<SecretStore> store)
        : m_store(std::move(store))
    {
    }
    std::optional<std::string> read(std::string_view account) const override
    {
        // Only SecretStoreError becomes "no secret"; other exceptions pass through. write and
        // remove forward unchanged, so their errors reach the caller.
        try {
            return m_store->read(account);
        } catch (const SecretStoreError&) {
            return std::nullopt;
        }
    }
    void write(std::string_view secret, std::string_view account) override { m_store->write(secret, account); }
    void remove(std::string_view account) override { m_store->remove(account); }

private:
    std::shared_ptr<SecretStore> m_store;
};

// For example "1 tool", "0 tools", "3 tools".
std::string toolCountText(int count) { return std::to_string(count) + " tool" + (count == 1 ? "" : "s"); }

std::string padded(std::string text, std::size_t width)
{
    // Pads by grapheme count, so a multi-byte name lines up by characters. At least one space is
    // added: "docs" padded to 16 gets 12 spaces, and a 20-character name gets 1.
    std::size_t length = text::graphemeCount(text);
    text.append(length < width ? width - length : 1, ' ');
    return text;
}

// The configuration of a remote server, or nothing after saying why not.
std::optional<MCPServerConfig> remote(const std::string& name, const std::map<std::string, MCPServerConfig>& servers,
    const MCPRemoteOperations::Output& output)
{
    auto found = servers.find(name);
    // The map is ordered, so the names come out sorted, for example "a, b", or "(none)" when
    // nothing is configured.
    if (found == servers.end()) {
        std::string names;
        for (const auto& [configured, config] : servers)
            names += (names.empty() ? "" : ", ") + configured;
        output("No MCP server named '" + name + "'. Configured: " + (names.empty() ? "(none)" : names) + ".");
        return std::nullopt;
    }
    // A stdio transport runs a local command with no sign-in to manage.
    if (std::holds_alternative<MCPServerConfig::Stdio>(found->second.transport)) {
        output("'" + name + "' is a local server and does not use login.");
        return std::nullopt;
    }
    return found->second;
}

int list(const std::map<std::string, MCPServerConfig>& servers, const MCPRemoteOperations& operations,
    const MCPRemoteOperations::Output& output, std::stop_token token)
{
    // An empty configuration is not an error and returns 0.
    if (servers.empty()) {
        output("No MCP servers configured. Add them under \"mcpServers\" in ~/.zephra/settings.json.");
        return 0;
    }
    // One server after another, so the lines come in name order.
    for (const auto& [name, config] : servers) {
        std::string line = padded(name, 16);
        // Stdio servers are not contacted; every other server is checked with operations.check,
        // which runs before the line is printed. A transport that is neither stdio nor HTTP is
        // labelled "sse". A row reads like "docs", padded to 16, then "http", padded to 7, then
        // "connected (3 tools)".
        if (const auto* stdio = std::get_if<MCPServerConfig::Stdio>(&config.transport)) {
            line += "stdio  local command: " + stdio->command;
        } else {
            bool http = std::holds_alternative<MCPServerConfig::HTTP>(config.transport);
            line += padded(http ? "http" : "sse", 7) + MCPCommands::describe(operations.check(name, config, token));
        }
        output(line);
    }
    return 0;
}

int login(const std::string& name, const std::map<std::string, MCPServerConfig>& servers,
    const MCPRemoteOperations& operations, std::shared_ptr<MCPOAuthUserAgent> userAgent,
    const MCPRemoteOperations::Output& output, std::stop_token token)
{
    // remote has already printed why; this only sets the exit code.
    auto config = remote(name, servers, output);
    if (!config)
        return 1;
    output("Opening your browser to sign in to '" + name + "'…");
    MCPServerStatus status;
    // Any std::exception from the sign-in, including one from the wrapped user agent, is reported
    // and gives exit code 1.
    try {
        status = operations.login(name, *config, std::make_shared<AnnouncingUserAgent>(std::move(userAgent), output), token);
    } catch (const std::exception& error) {
        output("Could not sign in to '" + name + "': " + error.what());
        return 1;
    }
    if (status.kind == MCPServerStatus::Kind::connected) {
        output("Signed in to '" + name + "'. " + toolCountText(status.toolCount) + " available.");
        return 0;
    }
    // A sign-in that returned a status other than connected still exits with 1.
    output("Signed in, but the server could not be used afterwards: " + MCPCommands::describe(status));
    return 1;
}

} // namespace

std::string MCPCommands::describe(const MCPServerStatus& status)
{
    switch (status.kind) {
    case MCPServerStatus::Kind::connected:
        return "connected (" + toolCountText(status.toolCount) + ")";
    case MCPServerStatus::Kind::failed:
        return "failed: " + status.text;
    case MCPServerStatus::Kind::needsLogin:
        return "needs login (zephra-code mcp login NAME)";
    }
    // Reached only for a kind value outside the enumerators.
    return "";
}

MCPRemoteOperations MCPRemoteOperations::remote(std::shared_ptr<SecretStore> store, std::shared_ptr<HTTPClient> client)
{
    MCPRemoteOperations operations;
    // All three callbacks share the one wrapped store. The server name argument is ignored; the
    // configuration alone is passed on.
    store = std::make_shared<ReadTolerantStore>(std::move(store));
    operations.check = [store, client](const std::string&, const MCPServerConfig& config, std::stop_token token) {
        return MCPRemote::check(config, store, client, token);
    };
    operations.login = [store, client](const std::string&, const MCPServerConfig& config,
                           std::shared_ptr<MCPOAuthUserAgent> userAgent, std::stop_token token) {
        return MCPRemote::login(config, store, std::move(userAgent), client, token);
    };
    operations.logout = [store](const std::string&, const MCPServerConfig& config) { MCPRemote::logout(config, store); };
    return operations;
}

int MCPCommands::run(const MCPCommand& command, const std::map<std::string, MCPServerConfig>& servers,
    const MCPRemoteOperations& remoteOperations, std::shared_ptr<MCPOAuthUserAgent> userAgent,
    const MCPRemoteOperations::Output& output, std::stop_token token)
{
    // if constexpr picks one branch per payload type. The last branch takes any payload that is
    // neither List nor Login and treats it as a sign-out by server name.
    return std::visit(
        [&](const auto& payload) -> int {
            using T = std::decay_t<decltype(payload)>;
            if constexpr (std::is_same_v<T, MCPCommand::List>) {
                return list(servers, remoteOperations, output, token);
            } else if constexpr (std::is_same_v<T, MCPCommand::Login>) {
                return login(payload.server, servers, remoteOperations, userAgent, output, token);
            } else {
                auto config = remote(payload.server, servers, output);
                if (!config)
                    return 1;
                // Exceptions from logout are not caught here, so they reach run's caller, and the
                // message below is not printed.
                remoteOperations.logout(payload.server, *config);
                output("Signed out of '" + payload.server + "'.");
                return 0;
            }
        },
        command.value);
}

} // namespace zephra
