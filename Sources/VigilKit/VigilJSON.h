#pragma once

#include "ZephraModelKit/JSONValue.h"

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Member reads shared by the crash-report and diagnostic-payload readers.
namespace zephra::VigilJSON {

inline const std::string* stringMember(const JSONValue& object, std::string_view key)
{
    auto* member = object.find(key);
    return member ? member->asString() : nullptr;
}

// An integer: a JSON number without a fraction (never rounded).
inline std::optional<std::int64_t> integerMember(const JSONValue& object, std::string_view key)
{
    auto* member = object.find(key);
    if (!member)
        return std::nullopt;
    auto number = member->doubleValue();
    if (!number || std::trunc(*number) != *number || std::fabs(*number) > 9.2e18)
        return std::nullopt;
    return static_cast<std::int64_t>(*number);
}

} // namespace zephra::VigilJSON
