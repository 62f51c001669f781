/*
 * Declares the account area's exception. The constructor is private, and named factories decide
 * which kinds carry a message. The description is computed once from kind and message, so what()
 * can hand out a pointer into text this object owns.
 */
#pragma once

#include <exception>
#include <string>

namespace zephra {

// The one error of the account area. Its description is the Portuguese text
// the account screens show; the four text cases carry a message.
class AccountError : public std::exception {
public:
    enum class Kind {
        badConfiguration,
        server,
        network,
        browserSignInFailed,
        invalidEmail,
        invalidCode,
        rateLimited,
        sessionExpired,
        notSignedIn,
    };

    static AccountError badConfiguration(std::string message) { return { Kind::badConfiguration, std::move(message) }; }
    static AccountError server(std::string message) { return { Kind::server, std::move(message) }; }
    static AccountError network(std::string message) { return { Kind::network, std::move(message) }; }
    static AccountError browserSignInFailed(std::string message)
    {
        return { Kind::browserSignInFailed, std::move(message) };
    }
    static AccountError invalidEmail() { return { Kind::invalidEmail, {} }; }
    static AccountError invalidCode() { return { Kind::invalidCode, {} }; }
    static AccountError rateLimited() { return { Kind::rateLimited, {} }; }
    static AccountError sessionExpired() { return { Kind::sessionExpired, {} }; }
    static AccountError notSignedIn() { return { Kind::notSignedIn, {} }; }

    Kind kind() const { return m_kind; }
    // Empty for the cases without a message.
    const std::string& message() const { return m_message; }
    const std::string& description() const { return m_description; }
    // The pointer is into m_description, so it stays valid only while this error object lives.
    const char* what() const noexcept override { return m_description.c_str(); }

    // Compares kind and message only, because the description is derived from them and adds
    // nothing to equality.
    bool operator==(const AccountError& other) const { return m_kind == other.m_kind && m_message == other.m_message; }

private:
    // Private, so errors come from the factories above; the message-free factories pass an empty
    // string.
    AccountError(Kind kind, std::string message);

    Kind m_kind;
    std::string m_message;
    std::string m_description;
};

} // namespace zephra
