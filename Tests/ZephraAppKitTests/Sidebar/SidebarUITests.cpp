/*
 * Checks `SidebarUI`'s observable state with `QSignalSpy`. The selection holds one slot per
 * session id. Each setter emits its change signal only when the value differs, except
 * `setRenaming`, which emits on every call. A session target's id is built from the standardised
 * folder and the session id.
 */
#include "ZephraAppKit/Sidebar/SidebarUI.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace zephra;
using Entry = SidebarSection::Entry;

TEST(SidebarUI, ToggleAndSelectFollowTheSlotOfTheSessionID)
{
    SidebarUI ui;
    QSignalSpy changes(&ui, &SidebarUI::selectedChanged);
    Entry a { "a", "/p/one" };
    Entry aElsewhere { "a", "/p/two" };
    Entry b { "b", "/p/one" };

    ui.toggleSelected(a);
    // The first toggle stores the entry and the second empties the slot, so there are two signals
    // and the selection ends where it started.
    ui.toggleSelected(a);
    EXPECT_TRUE(ui.selected().empty()) << "twice is as before";
    EXPECT_EQ(changes.count(), 2);

    ui.toggleSelected(a);
    // "a" already holds "/p/one"; the same id under "/p/two" counts as a toggle of that slot, not
    // a new entry.
    ui.toggleSelected(aElsewhere);
    EXPECT_TRUE(ui.selected().empty()) << "the same id under another path empties the slot, it does not store";

    changes.clear();
    ui.select({ a, b });
    EXPECT_EQ(changes.count(), 2) << "each stored entry is a change";
    // This overwrites only slot "a" and keeps "b", so the size stays 2.
    ui.select({ aElsewhere });
    EXPECT_EQ(ui.selected().size(), 2u);
    EXPECT_EQ(ui.selected().at("a"), aElsewhere) << "the one written last holds the slot";

    changes.clear();
    // `select({})` stores nothing, `select({ b })` writes a value the slot already holds, and
    // `setSelected` gets an equal map, so none of the three emits.
    ui.select({});
    ui.select({ b });
    ui.setSelected(ui.selected());
    EXPECT_EQ(changes.count(), 0) << "nothing new, no refresh";
    ui.clearSelection();
    // The first clear empties the selection and emits once; the second finds nothing to clear.
    ui.clearSelection();
    EXPECT_EQ(changes.count(), 1);
    EXPECT_EQ(ui.selectedCount(), 0);
}

TEST(SidebarUI, EqualValuesRefreshNothingButRenamingAlwaysDoes)
{
    SidebarUI ui;
    QSignalSpy title(&ui, &SidebarUI::newTitleChanged);
    QSignalSpy deleting(&ui, &SidebarUI::deletingChanged);
    QSignalSpy naming(&ui, &SidebarUI::namingChanged);
    QSignalSpy renaming(&ui, &SidebarUI::renamingChanged);

    ui.setNewTitle("x");
    ui.setNewTitle("x");
    ui.setDeleting({ { "a", "/p" } });
    ui.setDeleting({ { "a", "/p" } });
    ui.setNaming(SidebarUI::NewSection {});
    ui.setNaming(SidebarUI::NewSection {});
    // Naming emits four times: the first empty `NewSection`, the one with an entry, "s1" and "s2".
    // The repeated empty `NewSection` and the repeated "s1" emit nothing.
    ui.setNaming(SidebarUI::NewSection { Entry { "a", "/p" } });
    ui.setNaming(SidebarUI::RenameSection { "s1" });
    ui.setNaming(SidebarUI::RenameSection { "s1" });
    ui.setNaming(SidebarUI::RenameSection { "s2" });
    // Both calls emit even though each passes nullopt, so renaming counts 2.
    ui.setRenaming(std::nullopt);
    ui.setRenaming(std::nullopt);

    EXPECT_EQ(title.count(), 1);
    EXPECT_EQ(deleting.count(), 1);
    EXPECT_EQ(naming.count(), 4) << "a new section with and without an entry differ, and so do section ids";
    EXPECT_EQ(renaming.count(), 2);
    EXPECT_EQ(ui.namingKind(), "renameSection");
}

TEST(SidebarUI, TargetIdentityIsTheStandardisedFolderAndTheID)
{
    SessionSummary summary;
    summary.id = "s";
    SidebarUI::SessionTarget one { summary, "/home/ana/app/" };
    // Standardising drops the "./" step, the doubled slash and the trailing slash, so this
    // target's id is also "/home/ana/app#s".
    SidebarUI::SessionTarget same { summary, "/home/ana/./app//" };
    SidebarUI::SessionTarget other { summary, "/home/ana/lib" };
    EXPECT_EQ(one.id(), "/home/ana/app#s");
    EXPECT_EQ(one.id(), same.id());
    EXPECT_NE(one.id(), other.id());
}
