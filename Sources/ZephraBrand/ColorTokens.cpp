/*
 * Resolves a token name and scheme to a colour and opacity through one constexpr table of name and
 * resolver pairs. Most resolvers read a BrandTokens function for the scheme; others are fixed
 * whatever the scheme. names() exposes the table's names in table order, built at compile time
 * from that same table, and resolve() scans it linearly, returning nullopt for an unknown name.
 */
#include "ZephraBrand/ColorTokens.h"

#include <array>

namespace zephra::ColorTokens {

namespace {

using BrandTokens::Scheme;
using Resolver = TokenColor (*)(Scheme);

// One row of the table; the resolver is a plain function pointer, so any lambda stored here must
// capture nothing.
struct Entry {
    std::string_view name;
    Resolver resolve;
};

// A colour that does not depend on the scheme; alpha defaults to fully opaque.
constexpr TokenColor fixed(std::uint32_t rgb, double alpha = 1) { return { rgb, alpha }; }

// Aliases (surface = secondary, amber = primary, warning = link) resolve
// through the token they copy, so they can never drift apart.
TokenColor secondary(Scheme s) { return { BrandTokens::surface(s), 1 }; }
TokenColor primary(Scheme) { return fixed(BrandTokens::yellow); }
TokenColor link(Scheme s) { return { BrandTokens::link(s), 1 }; }

// Row order is what names() returns. resolve stops at the first matching row, so a repeated name
// would hide its later row.
constexpr std::array entries {
    Entry { "ink", [](Scheme s) { return TokenColor { BrandTokens::text(s), 1 }; } },
    Entry { "inkMuted", [](Scheme s) { return TokenColor { BrandTokens::textMuted(s), 1 }; } },
    Entry { "secondary", secondary },
    Entry { "surface", secondary },
    Entry { "secondaryTint", [](Scheme s) { return TokenColor { BrandTokens::tint(s), 1 }; } },
    Entry { "background", [](Scheme s) { return TokenColor { BrandTokens::background(s), 1 }; } },
    Entry { "border", [](Scheme s) { return TokenColor { BrandTokens::border(s), 1 }; } },
    Entry { "ring", [](Scheme s) { return TokenColor { BrandTokens::ring(s), 1 }; } },
    Entry { "link", link },
    Entry { "warning", link },
    Entry { "destructive", [](Scheme s) { return TokenColor { BrandTokens::error(s), 1 }; } },
    Entry { "destructiveFill", [](Scheme s) { return TokenColor { BrandTokens::errorFill(s), 1 }; } },
    Entry { "success", [](Scheme s) { return TokenColor { BrandTokens::success(s), 1 }; } },
    Entry { "glassLight", [](Scheme s) { return TokenColor { BrandTokens::surface(s), 0.62 }; } },
    Entry { "glassCard", [](Scheme s) { return TokenColor { BrandTokens::surface(s), 0.80 }; } },
    Entry { "glassStrong", [](Scheme s) { return TokenColor { BrandTokens::surface(s), 0.88 }; } },
    Entry { "accentSoft", [](Scheme s) { return TokenColor { BrandTokens::olive, BrandTokens::accentSoftAlpha(s) }; } },
    Entry { "strongGlow", [](Scheme s) { return TokenColor { BrandTokens::yellow, s == Scheme::dark ? 0.18 : 0.10 }; } },
    Entry { "shadowPanel", [](Scheme s) { return TokenColor { BrandTokens::black, s == Scheme::dark ? 0.0 : 0.12 }; } },
    Entry { "shadowCard", [](Scheme s) { return s == Scheme::dark ? fixed(0x000000, 0.55) : fixed(BrandTokens::black, 0.18); } },
    Entry { "shimmer", [](Scheme s) { return fixed(0xFFFFFF, s == Scheme::dark ? 0.08 : 0.55); } },
    Entry { "primary", primary },
    Entry { "amber", primary },
    Entry { "primaryText", [](Scheme) { return fixed(BrandTokens::onYellow); } },
    Entry { "onDestructive", [](Scheme) { return fixed(BrandTokens::onError); } },
    Entry { "focusGlow", [](Scheme) { return fixed(BrandTokens::yellow, BrandTokens::glowOpacity); } },
    Entry { "shadowAccent", [](Scheme) { return fixed(BrandTokens::yellow, 0.30); } },
    Entry { "panelText", [](Scheme) { return fixed(BrandTokens::panelText); } },
    Entry { "panelMuted", [](Scheme) { return fixed(BrandTokens::panelMuted); } },
    Entry { "panelSuccess", [](Scheme) { return fixed(BrandTokens::panelSuccess); } },
    Entry { "panelDestructive", [](Scheme) { return fixed(BrandTokens::panelError); } },
    Entry { "panelHover", [](Scheme) { return fixed(BrandTokens::panelText, BrandTokens::panelHoverAlpha); } },
    Entry { "panelSelected", [](Scheme) { return fixed(BrandTokens::panelText, BrandTokens::panelSelectedAlpha); } },
    Entry { "panelStroke", [](Scheme) { return fixed(BrandTokens::panelText, 0.14); } },
    Entry { "glassMenu", [](Scheme) { return fixed(BrandTokens::black, 0.96); } },
};

// Copies each row's name into a same-sized array at compile time, so names() needs no allocation
// and lists exactly the table's rows.
constexpr auto tokenNames = [] {
    std::array<std::string_view, entries.size()> result {};
    for (std::size_t index = 0; index < entries.size(); ++index)
        result[index] = entries[index].name;
    return result;
}();

} // namespace

// A view of a static array, valid for the whole run of the program.
std::span<const std::string_view> names()
{
    return tokenNames;
}

// Exact, case-sensitive comparison: "Ink" gives nullopt after scanning every row.
std::optional<TokenColor> resolve(std::string_view name, BrandTokens::Scheme scheme)
{
    for (const auto& entry : entries) {
        if (entry.name == name)
            return entry.resolve(scheme);
    }
    return std::nullopt;
}

} // namespace zephra::ColorTokens
