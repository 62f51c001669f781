/*
 * Builds the screen text of an AccountError once, at construction, from its kind and message, so
 * description() and what() both read the same stored string.
 */
#include "ZephraAppKit/Account/AccountError.h"

namespace zephra {

namespace {

// The configuration and browser cases show the message unchanged, the server and network cases put
// a fixed Portuguese lead-in before it, and the other five kinds ignore it and use a fixed
// sentence.
std::string describe(AccountError::Kind kind, const std::string& message)
{
    using Kind = AccountError::Kind;
    switch (kind) {
    case Kind::badConfiguration:
    case Kind::browserSignInFailed:
        return message;
    case Kind::server:
        return "O servidor respondeu com um erro: " + message;
    case Kind::network:
        return "Não foi possível falar com o servidor: " + message;
    case Kind::invalidEmail:
        return "Informe um e-mail válido.";
    case Kind::invalidCode:
        return "Esse código é inválido ou venceu. Peça um novo.";
    case Kind::rateLimited:
        return "Muitas tentativas. Espere um minuto e tente de novo.";
    case Kind::sessionExpired:
    case Kind::notSignedIn:
        return "Entre na Tessaly para continuar.";
    }
    // Reached only for a value outside the listed kinds, which then shows its raw message.
    return message;
}

} // namespace

AccountError::AccountError(Kind kind, std::string message)
    : m_kind(kind)
    , m_message(std::move(message))
    , m_description(describe(m_kind, m_message))
{
}

} // namespace zephra
