/*
 * Checks that every named colour token resolves to the expected colour and opacity in each scheme,
 * and that the table has as many rows as ColorTokens lists names. Tokens are looked up by string,
 * so the rows also fix each spelling. Several names repeat BrandTokens values: ink matches text,
 * ring and link match their namesakes, and accentSoft's opacities equal accentSoftAlpha's 0.35 and
 * 0.12.
 */
#include "ZephraBrand/ColorTokens.h"

#include <gtest/gtest.h>

using namespace zephra;
using BrandTokens::Scheme;

TEST(ColorTokens, EveryTokenPerScheme)
{
    struct Row {
        const char* name;
        TokenColor dark;
        TokenColor light;
    };
    // Each TokenColor pairs a packed colour with an opacity, where 1 is opaque. From primary on,
    // each row holds the same value in both schemes.
    const Row rows[] = {
        { "ink", { 0xEBE9DC, 1 }, { 0x1C1C1C, 1 } },
        { "inkMuted", { 0x9C9A90, 1 }, { 0x5D5B52, 1 } },
        { "secondary", { 0x141414, 1 }, { 0xF4F3EA, 1 } },
        { "surface", { 0x141414, 1 }, { 0xF4F3EA, 1 } },
        { "secondaryTint", { 0x242420, 1 }, { 0xE0DDCE, 1 } },
        { "background", { 0x0A0A0A, 1 }, { 0xEBE9DC, 1 } },
        { "border", { 0x2A2A27, 1 }, { 0xD3D0C0, 1 } },
        { "ring", { 0xF7CF49, 1 }, { 0x1C1C1C, 1 } },
        { "link", { 0xF7CF49, 1 }, { 0x1C1C1C, 1 } },
        { "warning", { 0xF7CF49, 1 }, { 0x1C1C1C, 1 } },
        { "destructive", { 0xE5484D, 1 }, { 0xB42318, 1 } },
        { "destructiveFill", { 0xCC3338, 1 }, { 0xB42318, 1 } },
        { "success", { 0x6FCF97, 1 }, { 0x166534, 1 } },
        { "glassLight", { 0x141414, 0.62 }, { 0xF4F3EA, 0.62 } },
        { "glassCard", { 0x141414, 0.80 }, { 0xF4F3EA, 0.80 } },
        { "glassStrong", { 0x141414, 0.88 }, { 0xF4F3EA, 0.88 } },
        { "accentSoft", { 0x474933, 0.35 }, { 0x474933, 0.12 } },
        { "strongGlow", { 0xF7CF49, 0.18 }, { 0xF7CF49, 0.10 } },
        { "shadowPanel", { 0x1C1C1C, 0 }, { 0x1C1C1C, 0.12 } },
        { "shadowCard", { 0x000000, 0.55 }, { 0x1C1C1C, 0.18 } },
        { "shimmer", { 0xFFFFFF, 0.08 }, { 0xFFFFFF, 0.55 } },
        { "primary", { 0xF7CF49, 1 }, { 0xF7CF49, 1 } },
        { "amber", { 0xF7CF49, 1 }, { 0xF7CF49, 1 } },
        { "primaryText", { 0x1C1C1C, 1 }, { 0x1C1C1C, 1 } },
        { "onDestructive", { 0xFFFFFF, 1 }, { 0xFFFFFF, 1 } },
        { "focusGlow", { 0xF7CF49, 0.35 }, { 0xF7CF49, 0.35 } },
        { "shadowAccent", { 0xF7CF49, 0.30 }, { 0xF7CF49, 0.30 } },
        { "panelText", { 0xEBE9DC, 1 }, { 0xEBE9DC, 1 } },
        { "panelMuted", { 0xACAAA0, 1 }, { 0xACAAA0, 1 } },
        { "panelSuccess", { 0x6FCF97, 1 }, { 0x6FCF97, 1 } },
        { "panelDestructive", { 0xFF8A8A, 1 }, { 0xFF8A8A, 1 } },
        { "panelHover", { 0xEBE9DC, 0.09 }, { 0xEBE9DC, 0.09 } },
        { "panelSelected", { 0xEBE9DC, 0.16 }, { 0xEBE9DC, 0.16 } },
        { "panelStroke", { 0xEBE9DC, 0.14 }, { 0xEBE9DC, 0.14 } },
        { "glassMenu", { 0x1C1C1C, 0.96 }, { 0x1C1C1C, 0.96 } },
    };
    // Comparing counts catches a name added to names() without a row here. A renamed token is
    // caught by the loop instead, because the old name no longer resolves.
    EXPECT_EQ(ColorTokens::names().size(), std::size(rows));
    for (const auto& row : rows) {
        // Streaming the name labels each failure, which matters because many rows share colours.
        EXPECT_EQ(ColorTokens::resolve(row.name, Scheme::dark), row.dark) << row.name;
        EXPECT_EQ(ColorTokens::resolve(row.name, Scheme::light), row.light) << row.name;
    }
}

TEST(ColorTokens, UnknownNamesResolveToNothing)
{
    // Lookup is case-sensitive: "Ink" does not match "ink" and resolves to an empty result, as an
    // empty name does.
    EXPECT_FALSE(ColorTokens::resolve("Ink", Scheme::dark));
    EXPECT_FALSE(ColorTokens::resolve("", Scheme::light));
}
