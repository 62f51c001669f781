/*
 * Defines each scheme-dependent brand value through pick, which takes the first value for the dark
 * scheme and the second for light. ring has no value of its own and returns link's, so the two
 * always match; accentSoftAlpha is the one opacity among the colours.
 */
#include "ZephraBrand/BrandTokens.h"

namespace zephra::BrandTokens {

namespace {
constexpr std::uint32_t pick(Scheme scheme, std::uint32_t dark, std::uint32_t light)
{
    return scheme == Scheme::dark ? dark : light;
}
} // namespace

std::uint32_t background(Scheme s) { return pick(s, 0x0A0A0A, 0xEBE9DC); }
std::uint32_t surface(Scheme s) { return pick(s, 0x141414, 0xF4F3EA); }
std::uint32_t border(Scheme s) { return pick(s, 0x2A2A27, 0xD3D0C0); }
std::uint32_t text(Scheme s) { return pick(s, 0xEBE9DC, 0x1C1C1C); }
std::uint32_t textMuted(Scheme s) { return pick(s, 0x9C9A90, 0x5D5B52); }
std::uint32_t error(Scheme s) { return pick(s, 0xE5484D, 0xB42318); }
std::uint32_t tint(Scheme s) { return pick(s, 0x242420, 0xE0DDCE); }
std::uint32_t link(Scheme s) { return pick(s, 0xF7CF49, 0x1C1C1C); }
std::uint32_t ring(Scheme s) { return link(s); }
std::uint32_t success(Scheme s) { return pick(s, 0x6FCF97, 0x166534); }
std::uint32_t errorFill(Scheme s) { return pick(s, 0xCC3338, 0xB42318); }
double accentSoftAlpha(Scheme s) { return s == Scheme::dark ? 0.35 : 0.12; }

} // namespace zephra::BrandTokens
