#pragma once

#include "ZephraBrand/BrandTokens.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace zephra {

// The user's appearance choice, stored under "appearance" as its raw value.
enum class AppAppearance { dark, light, system };

namespace AppAppearances {

inline constexpr std::string_view storageKey = "appearance";
inline constexpr AppAppearance fallback = AppAppearance::light;
inline constexpr std::array<AppAppearance, 3> allCases { AppAppearance::dark, AppAppearance::light, AppAppearance::system };

// Exact, case-sensitive match; anything else (or nothing) is the fallback.
AppAppearance fromStored(const std::optional<std::string>& stored);
std::optional<AppAppearance> fromRawValue(std::string_view raw);
std::string_view rawValue(AppAppearance);
std::string_view title(AppAppearance);
// None for `system`: the desktop decides.
std::optional<BrandTokens::Scheme> scheme(AppAppearance);

} // namespace AppAppearances

} // namespace zephra
