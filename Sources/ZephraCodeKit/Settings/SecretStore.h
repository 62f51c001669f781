#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zephra {

class SecretStoreError : public std::exception {
public:
    enum class Kind { keychain, file };

    // A Secret Service failure: its error code and, when it has one, its message.
    static SecretStoreError keychain(std::int32_t status, std::optional<std::string> message = std::nullopt);
    static SecretStoreError file(std::string text);

    Kind kind() const { return m_kind; }
    std::int32_t status() const { return m_status; }
    // The service's own message, else "Keychain error <status>"; for files the text.
    std::string description() const;
    const char* what() const noexcept override { return m_description.c_str(); }
    bool operator==(const SecretStoreError& other) const
    {
        return m_kind == other.m_kind && m_status == other.m_status && m_text == other.m_text;
    }

private:
    SecretStoreError(Kind kind, std::int32_t status, std::optional<std::string> text);
    Kind m_kind;
    std::int32_t m_status = 0;
    std::optional<std::string> m_text;
    std::string m_description;
};

// Secrets (API keys, sessions, sign-in tokens) kept under an account name.
// Every operation may be called from any thread and throws SecretStoreError.
class SecretStore {
public:
    virtual ~SecretStore() = default;
    // Absent when nothing is stored under the account.
    virtual std::optional<std::string> read(std::string_view account) const = 0;
    // Replaces any earlier secret of the account.
    virtual void write(std::string_view secret, std::string_view account) = 0;
    // Removing a secret that does not exist is no error. ("delete" is a C++ keyword.)
    virtual void remove(std::string_view account) = 0;
};

// The application's store: the Secret Service under AppLocations' keychain service.
namespace SystemSecretStore {
std::shared_ptr<SecretStore> make();
} // namespace SystemSecretStore

} // namespace zephra
