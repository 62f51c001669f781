#pragma once

#include <exception>
#include <optional>
#include <string>

namespace zephra {

// The error of every sync service route.
class SyncAPIError : public std::exception {
public:
    enum class Kind { server, network, unauthorized, invalidResponse };

    static SyncAPIError server(int status, std::string code, std::string message);
    // `host` names the service in the user text.
    static SyncAPIError network(std::string description, std::string host = "serviço de sincronização");
    static SyncAPIError unauthorized();
    static SyncAPIError invalidResponse();

    Kind kind() const { return m_kind; }
    int status() const { return m_status; }
    // The service's code of a `server` error; absent for the other cases.
    std::optional<std::string> code() const;
    const std::string& message() const { return m_message; }
    std::string errorDescription() const;
    const char* what() const noexcept override { return m_description.c_str(); }

    bool operator==(const SyncAPIError& other) const
    {
        return m_kind == other.m_kind && m_status == other.m_status && m_code == other.m_code && m_message == other.m_message;
    }

private:
    SyncAPIError(Kind kind, int status, std::string code, std::string message, std::string host);
    Kind m_kind;
    int m_status = 0;
    std::string m_code;
    std::string m_message;
    std::string m_host;
    std::string m_description;
};

} // namespace zephra
