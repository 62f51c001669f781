/*
 * Exercises X11HotKeyRegistrar against a real X display. Key presses are synthesized with the
 * xdotool command, and the test waits on the Qt event loop for the registrar's onPress callback.
 * The display tests skip when DISPLAY is empty. Two further tests need no display: they cover the
 * unavailable case and the mapping from HotKeySpec key numbers to X key symbols.
 */
#include "ZephraAppKit/Background/X11HotKeyRegistrar.h"

#include <QProcess>
#include <QTest>
#include <gtest/gtest.h>

namespace zephra {
namespace {

using M = HotKeySpec::Modifiers;

// Presses keys through the XTEST extension, as a user would.
bool press(const QStringList& keys)
{
    // --clearmodifiers keeps modifiers that are already held out of the combination; any non-zero
    // result, including xdotool failing to start, fails the step.
    return QProcess::execute("xdotool", QStringList {"key", "--clearmodifiers"} + keys) == 0;
}

class X11HotKeyRegistrarTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            GTEST_SKIP() << "needs an X11 display (the xvfb-run test runs these)";
    }
};

// Press counts accumulate across cases: toggling Caps Lock or Num Lock around the press must still
// match the grab, while space alone and ctrl+alt+space must not count. qWaitFor spins the event
// loop until the count is reached or 30 seconds pass, and the exact comparison after it catches an
// extra press.
TEST_F(X11HotKeyRegistrarTest, ThePressedKeyCallsBackWithAndWithoutLocks)
{
    X11HotKeyRegistrar registrar;
    ASSERT_TRUE(registrar.isAvailable());
    int presses = 0;
    registrar.onPress = [&] { ++presses; };
    ASSERT_EQ(registrar.registerKey(HotKeySpec::quickEntryDefault), (HotKeyRegistration {HotKeyRegistration::Case::registered, 0}));

    struct Case {
        const char* name;
        QStringList keys;
        int presses;
    };
    const Case cases[] = {
        {"alt+space", {"alt+space"}, 1},
        {"with Caps Lock on", {"Caps_Lock", "alt+space", "Caps_Lock"}, 2},
        {"with Num Lock on", {"Num_Lock", "alt+space", "Num_Lock"}, 3},
        {"space alone does nothing, the next press counts", {"space", "alt+space"}, 4},
        {"ctrl+alt+space is another combination", {"ctrl+alt+space", "alt+space"}, 5},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(press(c.keys)) << c.name;
        EXPECT_TRUE(QTest::qWaitFor([&] { return presses >= c.presses; }, 30000)) << c.name;
        EXPECT_EQ(presses, c.presses) << c.name;
    }

    // The new registration feeds the same counter, so reaching six confirms the second combination
    // fires.
    registrar.unregister();
    registrar.registerKey({40, {M::control | M::command}}); // ⌃⌘K is Ctrl+Super+K
    ASSERT_TRUE(press({"ctrl+super+k"}));
    EXPECT_TRUE(QTest::qWaitFor([&] { return presses == 6; }, 30000));
}

// A combination held by one registrar is reported as taken to a second one, which can still
// register a different combination and gets the default once the first unregisters.
TEST_F(X11HotKeyRegistrarTest, AKeyAnotherClientHoldsIsTakenUntilReleased)
{
    X11HotKeyRegistrar first;
    X11HotKeyRegistrar second;
    ASSERT_TRUE(first.isAvailable());
    ASSERT_TRUE(second.isAvailable());
    ASSERT_EQ(first.registerKey(HotKeySpec::quickEntryDefault).kind, HotKeyRegistration::Case::registered);
    EXPECT_EQ(second.registerKey(HotKeySpec::quickEntryDefault), (HotKeyRegistration {HotKeyRegistration::Case::taken, 0}));
    // Another combination is free, and a released key can be had.
    EXPECT_EQ(second.registerKey({49, {M::control | M::option}}).kind, HotKeyRegistration::Case::registered);
    first.unregister();
    EXPECT_EQ(second.registerKey(HotKeySpec::quickEntryDefault).kind, HotKeyRegistration::Case::registered);
}

TEST(X11HotKeyRegistrar, WithoutADisplayItIsUnavailable)
{
    // An empty display name leaves the registrar without a connection; registerKey then reports
    // unavailable, and unregister still has to return normally.
    X11HotKeyRegistrar registrar(std::string(""));
    EXPECT_FALSE(registrar.isAvailable());
    EXPECT_EQ(registrar.registerKey(HotKeySpec::quickEntryDefault).kind, HotKeyRegistration::Case::unavailable);
    registrar.unregister();
}

// keySymbol maps HotKeySpec key numbers to X key symbols and gives nullopt for numbers it has no
// symbol for.
TEST(X11HotKeyRegistrar, KeySymbolsOfTheKeyNumbering)
{
    struct Case {
        std::uint16_t key;
        std::optional<std::uint32_t> symbol;
    };
    const Case cases[] = {{49, 0x20}, {0, 'a'}, {46, 'm'}, {29, '0'}, {42, '\\'}, {122, 0xffbe}, {111, 0xffc9},
        {53, 0xff1b}, {10, std::nullopt}, {200, std::nullopt}};
    for (const auto& c : cases)
        EXPECT_EQ(X11HotKeyRegistrar::keySymbol(c.key), c.symbol) << c.key;
}

} // namespace
} // namespace zephra
