/*
 * Builds the two kinds of sync crypto error and their Portuguese user text.
 */
#include "ZephraSync/SyncCryptoError.h"

namespace zephra {

SyncCryptoError::SyncCryptoError(Kind kind, std::string detail)
    : m_kind(kind)
    , m_detail(std::move(detail))
{
    // Made once here, so what() returns a pointer that stays valid for the error's whole life.
    m_description = errorDescription();
}

SyncCryptoError SyncCryptoError::malformed(std::string detail)
{
    return SyncCryptoError(Kind::malformed, std::move(detail));
}

SyncCryptoError SyncCryptoError::authenticationFailed()
{
    // Carries no detail, so any two such errors compare equal.
    return SyncCryptoError(Kind::authenticationFailed, {});
}

std::string SyncCryptoError::errorDescription() const
{
    if (m_kind == Kind::malformed)
        return "Dados da sincronização inválidos: " + m_detail + ".";
    return "Dados da sincronização não conferem com as chaves deste aparelho.";
}

} // namespace zephra
