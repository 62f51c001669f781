#pragma once

#include <exception>
#include <string>

namespace zephra {

// The one error through which providers and the service client report a failed
// model call.
class ProviderError : public std::exception {
public:
    enum class Kind { api, invalidResponse, network };

    static ProviderError api(int status, std::string type, std::string message, bool retryable);
    static ProviderError invalidResponse(std::string detail);
    static ProviderError network(std::string detail);

    Kind kind() const { return m_kind; }
    // For `api`: the HTTP status, the error's type and message.
    int status() const { return m_status; }
    const std::string& type() const { return m_type; }
    const std::string& message() const { return m_message; }
    bool retryableFlag() const { return m_retryable; }
    // For `invalidResponse` and `network`.
    const std::string& detail() const { return m_message; }

    bool isRetryable() const;
    std::string errorDescription() const; // English, technical
    std::string userMessage() const;      // Portuguese, for the user
    bool isSessionEnded() const;
    bool isDuplicateRequest() const;
    bool isOutOfCredits() const;

    const char* what() const noexcept override { return m_description.c_str(); }
    bool operator==(const ProviderError& other) const;

private:
    ProviderError(Kind kind, int status, std::string type, std::string message, bool retryable);
    Kind m_kind;
    int m_status = 0;
    std::string m_type;
    std::string m_message;
    bool m_retryable = false;
    std::string m_description;
};

// Kept for the service client's sealed payloads; nothing raises it yet.
struct SealError : std::exception {
    std::string message;
    explicit SealError(std::string message)
        : message(std::move(message))
    {
    }
    const char* what() const noexcept override { return message.c_str(); }
};

} // namespace zephra
