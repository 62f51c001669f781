#include "ZephraModelKit/ProviderError.h"

#include "ZephraModelKit/Support/Text.h"

namespace zephra {

ProviderError::ProviderError(Kind kind, int status, std::string type, std::string message, bool retryable)
    : m_kind(kind)
    , m_status(status)
    , m_type(std::move(type))
    , m_message(std::move(message))
    , m_retryable(retryable)
{
    m_description = errorDescription();
}

ProviderError ProviderError::api(int status, std::string type, std::string message, bool retryable)
{
    return ProviderError(Kind::api, status, std::move(type), std::move(message), retryable);
}

ProviderError ProviderError::invalidResponse(std::string detail)
{
    return ProviderError(Kind::invalidResponse, 0, {}, std::move(detail), false);
}

ProviderError ProviderError::network(std::string detail)
{
    return ProviderError(Kind::network, 0, {}, std::move(detail), true);
}

bool ProviderError::isRetryable() const
{
    switch (m_kind) {
    case Kind::api:
        return m_retryable;
    case Kind::invalidResponse:
        return false;
    case Kind::network:
        return true;
    }
    return false;
}

std::string ProviderError::errorDescription() const
{
    switch (m_kind) {
    case Kind::api:
        return "API error " + std::to_string(m_status) + ": " + m_message;
    case Kind::invalidResponse:
        return "invalid response from provider: " + m_message;
    case Kind::network:
        return "network error: " + m_message;
    }
    return {};
}

std::string ProviderError::userMessage() const
{
    switch (m_kind) {
    case Kind::invalidResponse:
        return "O servidor mandou uma resposta que o app não conseguiu ler (" + m_message + ").";
    case Kind::network:
        return "Não foi possível falar com o servidor (" + m_message + "). Confira sua conexão e tente de novo.";
    case Kind::api:
        break;
    }
    if (isSessionEnded())
        return "Sua sessão da Tessaly terminou. Entre de novo nos Ajustes.";
    std::string trimmed(text::trimmingWhitespaceAndNewlines(m_message));
    if (m_type == "moderation_blocked")
        return (trimmed.empty() ? std::string("O pedido foi recusado pela moderação.") : trimmed)
            + " Nada foi descontado do seu saldo.";
    if (m_status == 401 || m_status == 403)
        return "O provedor recusou a chave de API" + (trimmed.empty() ? std::string() : " (" + trimmed + ")")
            + ". Confira a chave nos Ajustes.";
    if (isDuplicateRequest())
        return "A conexão caiu depois que o servidor recebeu este pedido. Para não cobrar duas vezes, ele não foi "
               "repetido. Envie de novo para continuar.";
    if (!trimmed.empty())
        return trimmed;
    return "O servidor respondeu com um erro (HTTP " + std::to_string(m_status) + ").";
}

bool ProviderError::isSessionEnded() const
{
    return m_kind == Kind::api && m_status == 401 && m_type == "unauthorized";
}

bool ProviderError::isDuplicateRequest() const
{
    return m_kind == Kind::api && m_status == 409 && m_type == "duplicate_request";
}

bool ProviderError::isOutOfCredits() const
{
    return m_kind == Kind::api && m_status == 402 && (m_type == "insufficient_balance" || m_type == "group_exhausted");
}

bool ProviderError::operator==(const ProviderError& other) const
{
    return m_kind == other.m_kind && m_status == other.m_status && m_type == other.m_type
        && m_message == other.m_message && m_retryable == other.m_retryable;
}

} // namespace zephra
