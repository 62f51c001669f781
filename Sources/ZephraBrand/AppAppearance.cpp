/*
 * Converts the stored appearance choice to and from its raw text, and maps each choice to a
 * display title and a colour scheme. fromStored falls back to light for a missing or unknown
 * value; fromRawValue walks allCases through rawValue, so the raw texts live in one switch.
 */
#include "ZephraBrand/AppAppearance.h"

namespace zephra::AppAppearances {

AppAppearance fromStored(const std::optional<std::string>& stored)
{
    if (!stored)
        return fallback;
    return fromRawValue(*stored).value_or(fallback);
}

std::optional<AppAppearance> fromRawValue(std::string_view raw)
{
    // Linear search over the three cases; e.g. "Dark" matches none and gives nullopt.
    for (auto appearance : allCases) {
        if (rawValue(appearance) == raw)
            return appearance;
    }
    return std::nullopt;
}

std::string_view rawValue(AppAppearance appearance)
{
    switch (appearance) {
    case AppAppearance::dark: return "dark";
    case AppAppearance::light: return "light";
    case AppAppearance::system: return "system";
    }
    return "light";
}

std::string_view title(AppAppearance appearance)
{
    switch (appearance) {
    case AppAppearance::dark: return "Escuro";
    case AppAppearance::light: return "Claro";
    case AppAppearance::system: return "Sistema";
    }
    return "Claro";
}

std::optional<BrandTokens::Scheme> scheme(AppAppearance appearance)
{
    switch (appearance) {
    case AppAppearance::dark: return BrandTokens::Scheme::dark;
    case AppAppearance::light: return BrandTokens::Scheme::light;
    case AppAppearance::system: return std::nullopt;
    }
    return std::nullopt;
}

} // namespace zephra::AppAppearances
