/*
 * Covers HotKeySpec's stored text form, its display form, its modifier mask conversion and its
 * validation of recorded key presses. The stored form is lowercase modifier names joined by "+"
 * and then a decimal key code, and fromStorage refuses anything else with nullopt.
 */
#include "ZephraAppKit/Background/HotKeySpec.h"

#include <gtest/gtest.h>

namespace zephra {
namespace {

using M = HotKeySpec::Modifiers;

TEST(HotKeySpec, StoredFormRoundTripsAndRefusesMalformedText)
{
    EXPECT_EQ(HotKeySpec::fromStorage("option+49"), HotKeySpec::quickEntryDefault);
    auto both = HotKeySpec::fromStorage("shift+option+49");
    ASSERT_TRUE(both);
    EXPECT_EQ(both->modifiers, (M {M::option | M::shift}));
    // Modifiers are written in a fixed order regardless of input: here option before shift, and
    // control and shift before command.
    EXPECT_EQ(both->storage(), "option+shift+49");
    // A repeated modifier is accepted and collapses into one.
    EXPECT_EQ(HotKeySpec::fromStorage("command+command+0"), (HotKeySpec {0, {M::command}}));
    EXPECT_EQ((HotKeySpec {122, {M::shift | M::command | M::control}}).storage(), "control+shift+command+122");
    // Without modifiers only the number is written, though fromStorage refuses a bare number such
    // as "49".
    EXPECT_EQ((HotKeySpec {49, {}}).storage(), "49");

    // Refusals include a missing modifier, empty parts, unknown or wrongly cased names,
    // non-digits, spaces, negatives and codes above 65535.
    for (const char* text : {"49", "+49", "option++49", "option+", "Option+49", "option+x", "option+65536", "alt+49",
             "option+-1", "option+ 49", "", "option+4a"})
        EXPECT_EQ(HotKeySpec::fromStorage(text), std::nullopt) << text;
    EXPECT_EQ(HotKeySpec::fromStorage("option+65535"), (HotKeySpec {65535, {M::option}}));
}

TEST(HotKeySpec, DisplayForm)
{
    struct Case {
        HotKeySpec spec;
        const char* display;
    };
    // Symbols appear in the order ⌃⌥⇧⌘ before the key name, and codes without a name show as
    // "tecla" and the number.
    const Case cases[] = {
        {HotKeySpec::quickEntryDefault, "⌥Espaço"},
        {{40, {M::control | M::option | M::command}}, "⌃⌥⌘K"},
        {{10, {M::command}}, "⌘tecla 10"},
        {{122, {M::command}}, "⌘F1"},
        {{200, {M::option}}, "⌥tecla 200"},
        {{111, {M::shift | M::control}}, "⌃⇧F12"},
        {{0, {}}, "A"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.spec.display(), c.display);
    EXPECT_EQ(HotKeySpec::keyNames().size(), 73U);
}

TEST(HotKeySpec, CarbonMasks)
{
    EXPECT_EQ((HotKeySpec {0, {M::control | M::option | M::shift | M::command}}).carbonModifiers(), 0x1B00U);
    EXPECT_EQ((HotKeySpec {0, {}}).carbonModifiers(), 0U);
    // fromCarbon keeps only recognised bits: 0x0080 maps to no modifiers.
    EXPECT_EQ(M::fromCarbon(0x0900), (M {M::option | M::command}));
    EXPECT_EQ(M::fromCarbon(0x0080), M {});
}

TEST(HotKeySpec, RecordedKeyPresses)
{
    using Result = std::variant<HotKeySpec, HotKeySpec::Problem>;
    struct Case {
        std::uint16_t key;
        int modifiers;
        Result result;
    };
    // Keys 58 and 63 count as modifiers alone, key 53 is reserved, shift alone is not enough,
    // while shift with control is accepted.
    const Case cases[] = {
        {58, M::command, HotKeySpec::Problem::onlyModifiers},
        {63, 0, HotKeySpec::Problem::onlyModifiers},
        {53, M::command, HotKeySpec::Problem::reservedKey},
        {0, M::shift, HotKeySpec::Problem::needsModifier},
        {0, 0, HotKeySpec::Problem::needsModifier},
        {0, M::shift | M::control, HotKeySpec {0, {M::shift | M::control}}},
        {49, M::option, HotKeySpec::quickEntryDefault},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HotKeySpec::recorded(c.key, {c.modifiers}), c.result) << c.key;
    EXPECT_STREQ(HotKeySpec::messageOf(HotKeySpec::Problem::reservedKey), "Esc não pode ser usado no atalho.");
}

} // namespace
} // namespace zephra
