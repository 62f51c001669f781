#pragma once

#include "ZephraModelKit/Service/ZephraAuthorizedCall.h"

#include <cstddef>
#include <exception>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace zephra {

struct QuorvoStatus {
    bool available = false; // the service offers page publishing to this account
    bool connected = false; // the user's site-builder account is connected
    bool operator==(const QuorvoStatus&) const = default;
};

struct QuorvoPage {
    std::optional<URL> publicURL;
    URL editorURL;
    std::optional<std::string> warning;
    bool operator==(const QuorvoPage&) const = default;
};

// The refusals the page publisher acts on. No message: the texts are the
// publisher's.
class QuorvoError : public std::exception {
public:
    enum class Kind { notConnected, unavailable, tooLarge };
    explicit QuorvoError(Kind kind)
        : m_kind(kind)
    {
    }
    Kind kind() const { return m_kind; }
    const char* what() const noexcept override;
    bool operator==(const QuorvoError& other) const { return m_kind == other.m_kind; }

private:
    Kind m_kind;
};

// Publishing pages to the connected site builder, through the maker's service.
namespace ZephraQuorvo {

inline constexpr std::size_t maxBodyBytes = 10 * 1024 * 1024;

QuorvoStatus status(const ServiceAccess& access, std::stop_token token = {});
// Fails with QuorvoError::tooLarge before sending when the encoded body is
// over `maxBodyBytes`.
QuorvoPage publish(std::string_view name, std::string_view html, const ServiceAccess& access,
    std::stop_token token = {});
// The browser page on which the user connects the site builder; no token.
URL connectURL(const URL& baseURL);

} // namespace ZephraQuorvo

} // namespace zephra
