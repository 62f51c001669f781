/*
 * Declares the exception for sync membership failures: a kind, an optional reason and a message
 * built at construction. The constructor is private, so errors come only from the named factories.
 * Only badCode and integrity take a reason; the others store an empty one.
 */
#pragma once

#include <exception>
#include <string>

namespace zephra {

// Membership and integrity failures the user sees, with Portuguese texts.
class SyncAccountError : public std::exception {
public:
    enum class Kind { badCode, integrity, notPaired, alreadyPaired, rejected, expired, timedOut };

    static SyncAccountError badCode(std::string reason) { return SyncAccountError(Kind::badCode, std::move(reason)); }
    static SyncAccountError integrity(std::string reason) { return SyncAccountError(Kind::integrity, std::move(reason)); }
    static SyncAccountError notPaired() { return SyncAccountError(Kind::notPaired, {}); }
    static SyncAccountError alreadyPaired() { return SyncAccountError(Kind::alreadyPaired, {}); }
    static SyncAccountError rejected() { return SyncAccountError(Kind::rejected, {}); }
    static SyncAccountError expired() { return SyncAccountError(Kind::expired, {}); }
    static SyncAccountError timedOut() { return SyncAccountError(Kind::timedOut, {}); }

    Kind kind() const { return m_kind; }
    const std::string& reason() const { return m_reason; }
    std::string errorDescription() const;
    // Returns the text built in the constructor; the pointer stays valid while this error object
    // lives.
    const char* what() const noexcept override { return m_description.c_str(); }

    // Compares only the kind and the reason. The message is derived from both, so equal errors
    // also have equal text.
    bool operator==(const SyncAccountError& other) const { return m_kind == other.m_kind && m_reason == other.m_reason; }

private:
    SyncAccountError(Kind kind, std::string reason);
    Kind m_kind;
    std::string m_reason;
    std::string m_description;
};

} // namespace zephra
