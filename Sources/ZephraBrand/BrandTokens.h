/*
 * Declares the brand's raw values: per-scheme colour and opacity lookups defined in the matching
 * source, fixed colours shared by both schemes, panel colours that do not change with the scheme,
 * opacities, corner radii and display names. The colour tokens build on these rather than on
 * literals.
 */
#pragma once

#include <cstdint>

namespace zephra {

// The raw brand values every screen is drawn from. Colours are sRGB 0xRRGGBB.
namespace BrandTokens {

enum class Scheme { dark, light };

std::uint32_t background(Scheme);
std::uint32_t surface(Scheme);
std::uint32_t border(Scheme);
std::uint32_t text(Scheme);
std::uint32_t textMuted(Scheme);
std::uint32_t error(Scheme);
std::uint32_t tint(Scheme);
std::uint32_t link(Scheme);
std::uint32_t ring(Scheme);
std::uint32_t success(Scheme);
std::uint32_t errorFill(Scheme);
double accentSoftAlpha(Scheme);

inline constexpr std::uint32_t yellow = 0xF7CF49;
inline constexpr std::uint32_t black = 0x1C1C1C;
inline constexpr std::uint32_t offwhite = 0xEBE9DC;
inline constexpr std::uint32_t olive = 0x474933;
inline constexpr std::uint32_t onYellow = 0x1C1C1C;
inline constexpr std::uint32_t onError = 0xFFFFFF;
// Panels (menus, toasts) are dark in both schemes.
inline constexpr std::uint32_t panelText = 0xEBE9DC;
inline constexpr std::uint32_t panelMuted = 0xACAAA0;
inline constexpr std::uint32_t panelSuccess = 0x6FCF97;
inline constexpr std::uint32_t panelError = 0xFF8A8A;

// glowOpacity feeds the focusGlow token, and the two panel alphas feed panelHover and
// panelSelected, each laid over a fixed colour.
inline constexpr double glowOpacity = 0.35;
inline constexpr double panelHoverAlpha = 0.09;
inline constexpr double panelSelectedAlpha = 0.16;

inline constexpr double radiusSm = 6;
inline constexpr double radiusMd = 12;
inline constexpr double radiusLg = 18;
inline constexpr double radiusPill = 999;

} // namespace BrandTokens

namespace BrandNames {
// Display names only; the chat system prompt spells the product name out itself, so changing
// product here does not change that prompt.
inline constexpr const char* product = "Tessaly";
inline constexpr const char* modelOne = "TY ONE";
inline constexpr const char* modelPro = "TY Pro";
inline constexpr const char* code = "TY Code";
inline constexpr const char* studio = "TY Studio";
} // namespace BrandNames

} // namespace zephra
