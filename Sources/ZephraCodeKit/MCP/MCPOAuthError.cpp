/*
 * Builds the user-facing message of an MCPOAuthError once, in its constructor, from the kind and
 * its payload. The message is kept as a string inside the error, so what() can return a pointer
 * that stays valid as long as the error does.
 */
#include "ZephraCodeKit/MCP/MCPOAuthError.h"

namespace zephra {

namespace {

// Gives each kind its fixed sentence and inserts `text` where the kind carries a URL or the
// server's words. Only issuerMismatch uses `got`, and it places that value before the expected
// issuer.
std::string describe(MCPOAuthError::Kind kind, const std::string& text, const std::string& got)
{
    using Kind = MCPOAuthError::Kind;
    switch (kind) {
    case Kind::insecureEndpoint:
        return "Endereço de autorização inseguro (precisa ser https): " + text;
    case Kind::issuerMismatch:
        return "O servidor de autorização se identificou como " + got + ", não como " + text + ".";
    case Kind::discoveryFailed:
        return "Não foi possível descobrir como entrar nesse servidor: " + text;
    case Kind::registrationFailed:
        return "Não foi possível registrar o app no servidor: " + text;
    case Kind::authorizationDenied:
        return "A autorização foi negada: " + text;
    case Kind::tokenRequestFailed:
        return "O servidor recusou o pedido de credencial: " + text;
    case Kind::pkceUnsupported:
        return "O servidor de autorização não oferece PKCE com S256, que é obrigatório.";
    case Kind::noClientID:
        return "Esse servidor não aceita registro automático. Informe um clientId na configuração do servidor MCP.";
    case Kind::stateMismatch:
        return "A resposta de autorização não corresponde ao pedido (state diferente); ela foi ignorada.";
    case Kind::cancelled:
        return "Login cancelado.";
    case Kind::timedOut:
        return "O login demorou demais e foi cancelado.";
    case Kind::needsInteraction:
        return "Esse servidor precisa de login. Entre nele pelos Ajustes (ou com `zephra-code mcp login`).";
    }
    // Reached only for a value outside the listed enumerators, which then gets an empty
    // description.
    return {};
}

} // namespace

// m_description is declared after m_kind, m_text and m_got, so member initialization order ensures
// describe() reads the moved-in values and not the emptied parameters.
MCPOAuthError::MCPOAuthError(Kind kind, std::string text, std::string got)
    : m_kind(kind)
    , m_text(std::move(text))
    , m_got(std::move(got))
    , m_description(describe(m_kind, m_text, m_got))
{
}

} // namespace zephra
