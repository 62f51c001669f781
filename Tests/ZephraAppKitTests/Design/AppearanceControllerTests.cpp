/*
 * Tests AppearanceController and ZRFonts::registerFonts. The controller reads its appearance from
 * a preferences store and writes it back. It reports dark from the chosen appearance, or from the
 * desktop when the choice is system, and emits darkChanged only when that value flips.
 * registerFonts returns the first folder it can list, or nothing when none can be listed.
 */
#include "ZephraAppKit/Design/AppearanceController.h"
#include "ZephraAppKit/Design/ZRFonts.h"
#include "ZephraCodeKit/Settings/PreferencesStore.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace zephra;

TEST(AppearanceController, ReadsAndWritesTheStoredChoice)
{
    struct Case {
        JSONObject stored;
        AppAppearance expected;
    };
    // Only exact lowercase strings are recognised. A missing key, the differently cased "Dark" and
    // a number all fall back to light.
    const Case cases[] = {
        { {}, AppAppearance::light },
        { JSONObject { { "appearance", "dark" } }, AppAppearance::dark },
        { JSONObject { { "appearance", "Dark" } }, AppAppearance::light },
        { JSONObject { { "appearance", 3 } }, AppAppearance::light },
        { JSONObject { { "appearance", "system" } }, AppAppearance::system },
    };
    for (const auto& c : cases) {
        auto preferences = PreferencesStore::inMemory(c.stored);
        EXPECT_EQ(AppearanceController(preferences).appearance(), c.expected);
    }

    // A fresh in-memory store shows that setAppearanceText persists its text under the same
    // "appearance" key the constructor reads.
    auto preferences = PreferencesStore::inMemory();
    AppearanceController controller(preferences);
    controller.setAppearanceText("dark");
    EXPECT_EQ(preferences->string("appearance"), "dark");
    EXPECT_TRUE(controller.dark());
}

TEST(AppearanceController, SystemFollowsTheDesktopAndNotifiesOnlyRealChanges)
{
    AppearanceController controller(PreferencesStore::inMemory({ { "appearance", "light" } }));
    // Sets a known desktop state before the spy attaches, so only the changes below are counted.
    controller.setSystemDark(false);
    QSignalSpy darkChanges(&controller, &AppearanceController::darkChanged);

    controller.setSystemDark(true); // light is chosen: the desktop does not matter
    EXPECT_FALSE(controller.dark());
    EXPECT_EQ(darkChanges.count(), 0);

    // Switching to system while the desktop is dark flips dark from false to true, so exactly one
    // signal is emitted.
    controller.setAppearance(AppAppearance::system);
    EXPECT_TRUE(controller.dark());
    EXPECT_EQ(darkChanges.count(), 1);
    controller.setSystemDark(false);
    EXPECT_FALSE(controller.dark());
    EXPECT_EQ(darkChanges.count(), 2);
    controller.setAppearance(AppAppearance::light); // still light: silent
    EXPECT_EQ(darkChanges.count(), 2);
}

TEST(ZRFonts, TheFirstFolderThatCanBeListedIsTheOnlyOneUsed)
{
    // A per-process folder under the temp directory keeps concurrent runs apart. It is wiped first
    // in case an earlier run left it behind.
    auto root = std::filesystem::temp_directory_path() / ("zrfonts-" + std::to_string(::getpid()));
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root / "empty");
    std::filesystem::create_directories(root / "fonts");
    std::ofstream(root / "fonts" / "Upper.TTF") << "not a font";
    auto missing = root / "missing";

    // The listable but empty folder wins over the later folder that holds a file, so the search
    // stops at the first listable folder whatever it contains. The missing folder is passed over.
    EXPECT_EQ(ZRFonts::registerFonts({ missing, root / "empty", root / "fonts" }), root / "empty");
    EXPECT_EQ(ZRFonts::registerFonts({ missing, root / "fonts" }), root / "fonts");
    EXPECT_EQ(ZRFonts::registerFonts({ missing }), std::nullopt);
    std::filesystem::remove_all(root);
}
