/*
 * Describes why an OAuth sign-in to a remote server failed, as a kind plus up to two strings.
 * Errors can only be made through the named static factories, because the constructor is private.
 * Each factory fixes which payload its kind carries: a URL, the server's own words, an expected
 * and a received issuer, or nothing. The description is built once when the error is created and
 * is returned by what(), so a catch site can show it as is or switch on kind().
 */
#pragma once

#include <exception>
#include <string>

namespace zephra {

// Why a sign-in to a remote server failed. The descriptions are the user's
// (Portuguese); the payload is the URL or the server's own words.
class MCPOAuthError : public std::exception {
public:
    enum class Kind {
        insecureEndpoint,
        issuerMismatch,
        discoveryFailed,
        registrationFailed,
        authorizationDenied,
        tokenRequestFailed,
        pkceUnsupported,
        noClientID,
        stateMismatch,
        cancelled,
        timedOut,
        needsInteraction,
    };

    // These braced returns can reach the private constructor because they are members. `got`
    // defaults to empty for every kind except issuerMismatch.
    static MCPOAuthError insecureEndpoint(std::string url) { return { Kind::insecureEndpoint, std::move(url) }; }
    static MCPOAuthError issuerMismatch(std::string expected, std::string got)
    {
        return { Kind::issuerMismatch, std::move(expected), std::move(got) };
    }
    static MCPOAuthError discoveryFailed(std::string text) { return { Kind::discoveryFailed, std::move(text) }; }
    static MCPOAuthError registrationFailed(std::string text) { return { Kind::registrationFailed, std::move(text) }; }
    static MCPOAuthError authorizationDenied(std::string text) { return { Kind::authorizationDenied, std::move(text) }; }
    static MCPOAuthError tokenRequestFailed(std::string text) { return { Kind::tokenRequestFailed, std::move(text) }; }
    static MCPOAuthError pkceUnsupported() { return { Kind::pkceUnsupported, {} }; }
    static MCPOAuthError noClientID() { return { Kind::noClientID, {} }; }
    static MCPOAuthError stateMismatch() { return { Kind::stateMismatch, {} }; }
    static MCPOAuthError cancelled() { return { Kind::cancelled, {} }; }
    static MCPOAuthError timedOut() { return { Kind::timedOut, {} }; }
    static MCPOAuthError needsInteraction() { return { Kind::needsInteraction, {} }; }

    Kind kind() const { return m_kind; }
    // The URL or text; for issuerMismatch the expected issuer.
    const std::string& text() const { return m_text; }
    // For issuerMismatch: the issuer the document named.
    const std::string& got() const { return m_got; }
    const std::string& description() const { return m_description; }
    const char* what() const noexcept override { return m_description.c_str(); }

    // Compares kind and payload only; the description is derived from them, so two errors that are
    // equal here also describe themselves alike.
    bool operator==(const MCPOAuthError& other) const
    {
        return m_kind == other.m_kind && m_text == other.m_text && m_got == other.m_got;
    }

private:
    MCPOAuthError(Kind kind, std::string text, std::string got = {});

    Kind m_kind;
    std::string m_text;
    std::string m_got;
    // Owns the characters that what() points to, so the pointer dies with the error object.
    std::string m_description;
};

} // namespace zephra
