#pragma once

#include <stdexcept>
#include <string>

namespace zephra {

// A request about a session that cannot be carried out as asked.
class SessionManagementError : public std::runtime_error {
public:
    enum class Kind { emptyTitle, invalidID };

    explicit SessionManagementError(Kind kind);
    Kind kind() const { return m_kind; }
    std::string userMessage() const { return what(); }
    bool operator==(const SessionManagementError& other) const { return m_kind == other.m_kind; }

private:
    Kind m_kind;
};

} // namespace zephra
