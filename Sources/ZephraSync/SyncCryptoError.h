#pragma once

#include <exception>
#include <string>

namespace zephra {

// The one error of the sync cryptographic core: a shape or limit problem
// (`malformed`, with a short English detail), or anything that could be a
// wrong key, a wrong context or tampering (`authenticationFailed`).
class SyncCryptoError : public std::exception {
public:
    enum class Kind { malformed, authenticationFailed };

    static SyncCryptoError malformed(std::string detail);
    static SyncCryptoError authenticationFailed();

    Kind kind() const { return m_kind; }
    const std::string& detail() const { return m_detail; }
    // The Portuguese text the user sees.
    std::string errorDescription() const;
    const char* what() const noexcept override { return m_description.c_str(); }

    bool operator==(const SyncCryptoError& other) const
    {
        return m_kind == other.m_kind && m_detail == other.m_detail;
    }

private:
    SyncCryptoError(Kind kind, std::string detail);
    Kind m_kind;
    std::string m_detail;
    std::string m_description;
};

} // namespace zephra
