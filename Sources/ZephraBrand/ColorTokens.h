#pragma once

#include "ZephraBrand/BrandTokens.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace zephra {

// The named colours views paint with (the `ZR` tokens), resolved for one
// scheme. Views never branch on light or dark: they ask for a token.
struct TokenColor {
    std::uint32_t rgb = 0; // 0xRRGGBB, sRGB
    double alpha = 1;

    bool operator==(const TokenColor&) const = default;
};

namespace ColorTokens {

// Every token name, in the order of the design table.
std::span<const std::string_view> names();
// None for a name that is not a token.
std::optional<TokenColor> resolve(std::string_view name, BrandTokens::Scheme scheme);

} // namespace ColorTokens

} // namespace zephra
