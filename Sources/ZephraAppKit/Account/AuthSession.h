#pragma once

#include "ZephraModelKit/Support/Dates.h"

#include <optional>
#include <string>
#include <string_view>

namespace zephra {

// The signed-in session of the authentication service.
struct AuthSession {
    std::string accessToken;
    std::string refreshToken;
    Date expiresAt;
    std::string userID;
    std::string email; // empty when the service reported none

    bool operator==(const AuthSession&) const = default;

    // The stored JSON: "accessToken", "refreshToken", "expiresAt" (ISO 8601,
    // UTC, whole seconds), "userID", "email", and, when given, "site": the
    // authentication service the tokens belong to, so that they are never
    // sent to another.
    std::string storedText(std::optional<std::string_view> site = std::nullopt) const;
    // Absent when a key is missing or of the wrong type.
    static std::optional<AuthSession> fromStoredText(std::string_view text);
    // The "site" of a stored text; absent when it has none or does not read.
    static std::optional<std::string> storedSite(std::string_view text);
};

} // namespace zephra
