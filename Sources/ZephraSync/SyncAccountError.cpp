/*
 * Builds the user-facing message for each SyncAccountError kind, placing the reason inside the
 * bad-code and integrity texts.
 */
#include "ZephraSync/SyncAccountError.h"

namespace zephra {

SyncAccountError::SyncAccountError(Kind kind, std::string reason)
    : m_kind(kind)
    , m_reason(std::move(reason))
{
    // The text is built once here, so what() can return a pointer into a member that lives as long
    // as the error does.
    m_description = errorDescription();
}

std::string SyncAccountError::errorDescription() const
{
    switch (m_kind) {
    case Kind::badCode:
        return "Código inválido: " + m_reason + ".";
    case Kind::integrity:
        return "A sincronização recusou dados que não conferem (" + m_reason + "). Nada foi aplicado.";
    case Kind::notPaired:
        return "Este aparelho não está pareado.";
    case Kind::alreadyPaired:
        return "Este aparelho já está pareado.";
    case Kind::rejected:
        return "O pareamento foi recusado no outro aparelho.";
    case Kind::expired:
        return "O código venceu. Gere outro.";
    case Kind::timedOut:
        // timedOut leaves the switch and gets the closing text, as would any value outside the
        // listed kinds.
        break;
    }
    return "O outro aparelho não respondeu a tempo.";
}

} // namespace zephra
