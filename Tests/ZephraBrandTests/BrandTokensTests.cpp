/*
 * Checks the brand palette, the stored appearance setting and the font weight mapping against
 * fixed expected values, one table per test where there are many cases. Each token is a function
 * of Scheme, so a table row holds the function and its two expected results, and one loop checks
 * them all. AppAppearances turns stored text into a case and gives titles and schemes. BrandFont
 * clamps any weight to one of the design weights.
 */
#include "ZephraBrand/AppAppearance.h"
#include "ZephraBrand/BrandFont.h"
#include "ZephraBrand/BrandTokens.h"

#include <gtest/gtest.h>

using namespace zephra;
using BrandTokens::Scheme;

TEST(BrandTokens, SchemeColoursMatchTheTable)
{
    // Holds a token by function pointer, so every BrandTokens accessor that takes a Scheme and
    // returns a packed colour fits one row type.
    struct Row {
        std::uint32_t (*token)(Scheme);
        std::uint32_t dark;
        std::uint32_t light;
    };
    const Row rows[] = {
        { BrandTokens::background, 0x0A0A0A, 0xEBE9DC },
        { BrandTokens::surface, 0x141414, 0xF4F3EA },
        { BrandTokens::border, 0x2A2A27, 0xD3D0C0 },
        { BrandTokens::text, 0xEBE9DC, 0x1C1C1C },
        { BrandTokens::textMuted, 0x9C9A90, 0x5D5B52 },
        { BrandTokens::error, 0xE5484D, 0xB42318 },
        { BrandTokens::tint, 0x242420, 0xE0DDCE },
        { BrandTokens::link, 0xF7CF49, 0x1C1C1C },
        { BrandTokens::ring, 0xF7CF49, 0x1C1C1C },
        { BrandTokens::success, 0x6FCF97, 0x166534 },
        { BrandTokens::errorFill, 0xCC3338, 0xB42318 },
    };
    // Each row is checked in both schemes; a failure prints the two colours but not the token, so
    // rows are found by value.
    for (const auto& row : rows) {
        EXPECT_EQ(row.token(Scheme::dark), row.dark);
        EXPECT_EQ(row.token(Scheme::light), row.light);
    }
    // These are exact double comparisons, so the function must return these literals as written.
    EXPECT_EQ(BrandTokens::accentSoftAlpha(Scheme::dark), 0.35);
    EXPECT_EQ(BrandTokens::accentSoftAlpha(Scheme::light), 0.12);
}

TEST(BrandTokens, RingIsAlwaysTheLinkColour)
{
    // Ties the two tokens together apart from the table, so changing one colour alone fails here
    // even if its table row is updated.
    for (auto scheme : { Scheme::dark, Scheme::light })
        EXPECT_EQ(BrandTokens::ring(scheme), BrandTokens::link(scheme));
}

TEST(AppAppearance, StoredTextMatchesExactlyElseLight)
{
    struct Case {
        std::optional<std::string> stored;
        AppAppearance expected;
    };
    // Only the exact lower-case words map to their case. A missing value, other capitalisation, an
    // empty string or a leading space all fall back to light.
    const Case cases[] = {
        { std::nullopt, AppAppearance::light },
        { "dark", AppAppearance::dark },
        { "light", AppAppearance::light },
        { "system", AppAppearance::system },
        { "Dark", AppAppearance::light },
        { "", AppAppearance::light },
        { " dark", AppAppearance::light },
    };
    for (const auto& c : cases)
        EXPECT_EQ(AppAppearances::fromStored(c.stored), c.expected) << c.stored.value_or("<none>");
    // fromRawValue gives an empty optional for unknown text, where fromStored always yields a
    // case.
    EXPECT_FALSE(AppAppearances::fromRawValue("Dark"));
    EXPECT_EQ(AppAppearances::fromRawValue("system"), AppAppearance::system);
}

TEST(AppAppearance, TitlesSchemesAndOrder)
{
    EXPECT_EQ(AppAppearances::title(AppAppearance::dark), "Escuro");
    EXPECT_EQ(AppAppearances::title(AppAppearance::light), "Claro");
    EXPECT_EQ(AppAppearances::title(AppAppearance::system), "Sistema");
    EXPECT_EQ(AppAppearances::scheme(AppAppearance::dark), Scheme::dark);
    EXPECT_EQ(AppAppearances::scheme(AppAppearance::light), Scheme::light);
    // System has no fixed scheme, so scheme returns an empty optional for it.
    EXPECT_FALSE(AppAppearances::scheme(AppAppearance::system));
    // Pins the order of allCases: dark comes first and system third.
    EXPECT_EQ(AppAppearances::allCases[0], AppAppearance::dark);
    EXPECT_EQ(AppAppearances::allCases[2], AppAppearance::system);
    EXPECT_EQ(AppAppearances::storageKey, "appearance");
}

TEST(BrandFont, NothingHeavierThanSemiboldAndLightIs300)
{
    struct Case {
        QFont::Weight weight;
        int design;
    };
    // Every weight up to Light gives 300, and everything from DemiBold up is capped at 600, so
    // Bold, ExtraBold and Black all give 600.
    const Case cases[] = {
        { QFont::Thin, 300 }, { QFont::ExtraLight, 300 }, { QFont::Light, 300 }, { QFont::Normal, 400 },
        { QFont::Medium, 500 }, { QFont::DemiBold, 600 }, { QFont::Bold, 600 }, { QFont::ExtraBold, 600 },
        { QFont::Black, 600 },
    };
    for (const auto& c : cases)
        EXPECT_EQ(BrandFont::designWeight(c.weight), c.design) << c.weight;
    // Because of the cap, Bold and DemiBold fonts compare equal, and Thin and Light fonts do
    // likewise at the floor.
    EXPECT_EQ(BrandFont::font(14, QFont::Bold), BrandFont::font(14, QFont::DemiBold));
    EXPECT_EQ(BrandFont::font(14, QFont::Thin), BrandFont::font(14, QFont::Light));
    EXPECT_EQ(BrandFont::font(14, QFont::Bold).family(), "Outfit");
    // A fractional size is kept as the point size, so 12.5 stays 12.5 and is not rounded.
    EXPECT_EQ(BrandFont::font(12.5, QFont::Medium).pointSizeF(), 12.5);
}
