/*
 * Builds the sync service's errors and their user-facing text. The private constructor computes
 * the description once and keeps it, so what() can hand out a pointer into a member that lives as
 * long as the error. Each factory fills only the fields its kind uses and leaves the rest empty or
 * zero.
 */
#include "ZephraSync/SyncAPIError.h"

namespace zephra {

SyncAPIError::SyncAPIError(Kind kind, int status, std::string code, std::string message, std::string host)
    : m_kind(kind)
    , m_status(status)
    , m_code(std::move(code))
    , m_message(std::move(message))
    , m_host(std::move(host))
{
    // Stored once because what() is noexcept and returns c_str() of this member; a string built on
    // each call would have nowhere to live.
    m_description = errorDescription();
}

SyncAPIError SyncAPIError::server(int status, std::string code, std::string message)
{
    return SyncAPIError(Kind::server, status, std::move(code), std::move(message), {});
}

SyncAPIError SyncAPIError::network(std::string description, std::string host)
{
    return SyncAPIError(Kind::network, 0, {}, std::move(description), std::move(host));
}

SyncAPIError SyncAPIError::unauthorized()
{
    return SyncAPIError(Kind::unauthorized, 0, {}, {}, {});
}

SyncAPIError SyncAPIError::invalidResponse()
{
    return SyncAPIError(Kind::invalidResponse, 0, {}, {}, {});
}

std::optional<std::string> SyncAPIError::code() const
{
    // The code is kept for every kind but exposed only for server errors.
    if (m_kind == Kind::server)
        return m_code;
    return std::nullopt;
}

std::string SyncAPIError::errorDescription() const
{
    switch (m_kind) {
    case Kind::server:
        return m_message;
    case Kind::network:
        // The network text names the host and puts the transport's own description in parentheses.
        return "Sem conexão com o " + m_host + " (" + m_message + ").";
    case Kind::unauthorized:
        return "Entre na sua conta Tessaly de novo.";
    case Kind::invalidResponse:
        break;
    }
    return "O servidor respondeu algo inesperado.";
}

} // namespace zephra
