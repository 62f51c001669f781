// The sidebar item: its title, its stored flag and its setup lock.

#include "ShellTestSupport.h"

#include "ZephraAppKit/App/SidebarCommands.h"

#include <QSignalSpy>

using namespace zephra;
using namespace zephra::testing;

// A fresh in-memory store reads as expanded. One toggle flips the flag and the title and writes
// true under collapsedKey. The later setCollapsed(true) leaves the spy at 1 because the value did
// not change.
TEST(SidebarCommands, TogglesTheStoredFlagAndItsTitle)
{
    auto preferences = PreferencesStore::inMemory();
    SidebarCommands sidebar(nullptr, preferences);
    EXPECT_FALSE(sidebar.collapsed());
    EXPECT_EQ(sidebar.title().toStdString(), "Ocultar barra lateral");
    QSignalSpy changed(&sidebar, &SidebarCommands::collapsedChanged);
    sidebar.toggle();
    EXPECT_TRUE(sidebar.collapsed());
    EXPECT_EQ(sidebar.title().toStdString(), "Mostrar barra lateral");
    EXPECT_EQ(preferences->boolean(SidebarCommands::collapsedKey), true);
    sidebar.setCollapsed(true);
    EXPECT_EQ(changed.count(), 1) << "an unchanged value notifies nobody";

    // A restart reads the flag back.
    SidebarCommands restarted(nullptr, preferences);
    EXPECT_TRUE(restarted.collapsed());
}

TEST(SidebarCommands, AStoredValueOfAnotherTypeReadsAsTheDefault)
{
    // The stored string "yes" is not a boolean, so the getter falls back to false instead of
    // reading it as true.
    auto preferences = PreferencesStore::inMemory(JSONObject { { SidebarCommands::collapsedKey, "yes" } });
    EXPECT_FALSE(SidebarCommands(nullptr, preferences).collapsed());
}

TEST(SidebarCommands, DoesNothingWhileSetupIsNeeded)
{
    OpenProjectFixture f(true);
    SidebarCommands sidebar(f.model.get(), f.defaults);
    EXPECT_TRUE(sidebar.enabled());
    QSignalSpy enabled(&sidebar, &SidebarCommands::enabledChanged);
    // Opening the project puts the model into needing setup, which must fire enabledChanged at
    // least once and disable the item.
    ASSERT_TRUE(f.open());
    ASSERT_TRUE(f.model->needsSetup());
    EXPECT_GE(enabled.count(), 1);
    EXPECT_FALSE(sidebar.enabled());
    // While disabled, toggle changes neither the flag nor the stored key.
    sidebar.toggle();
    EXPECT_FALSE(sidebar.collapsed());
    EXPECT_FALSE(f.defaults->boolean(SidebarCommands::collapsedKey));
}
