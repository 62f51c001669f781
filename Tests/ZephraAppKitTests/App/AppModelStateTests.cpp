/*
 * Tests for how AppModel reads, writes back and reports its stored sidebar state. Each test builds
 * a model over a fresh AppModelFolders preferences file. It checks both what the model returns and
 * what lands in the store under keys such as "pinnedSessions" or "collapsedProjects". QSignalSpy
 * counts notifications, to show that repeated or unchanged calls emit nothing. One test reopens
 * the preferences file with a second model to check that the state survives.
 */
#include "AppModelTestSupport.h"

#include "ZephraModelKit/Support/Base64.h"

#include <QSignalSpy>

using namespace zephra;
using namespace zephra::testing;
namespace fs = std::filesystem;

namespace {

// Collects group names in sidebar order, so ordering checks can compare a plain list of strings.
std::vector<std::string> names(const std::vector<ProjectGroup>& groups)
{
    std::vector<std::string> result;
    for (const auto& group : groups)
        result.push_back(group.name);
    return result;
}

} // namespace

TEST(AppModelState, FreshStoreShowsTheWorkspaceAlone)
{
    AppModelFolders folders;
    AppModel model(folders.dependencies());
    ASSERT_EQ(model.sidebarGroups().size(), 1u);
    EXPECT_TRUE(model.sidebarGroups()[0].isWorkspace);
    EXPECT_TRUE(model.recentProjects().empty());
    EXPECT_TRUE(model.sections().empty());
    EXPECT_FALSE(model.project());
    EXPECT_FALSE(model.session());
}

TEST(AppModelState, DamagedValuesReadAsEmptyAndStayStored)
{
    AppModelFolders folders;
    // Each key below holds a value of the wrong shape, such as a map or list with a number mixed
    // in, or a string where a list belongs; the model is expected to treat each as empty.
    folders.defaults->set("sessionBranches", JSONValue::object({ { "a", "main" }, { "b", 3 } }));
    folders.defaults->set("sidebarSections", JSONValue(base64::encode(R"([{"id":"x","name":"n"}])")));
    folders.defaults->set("pinnedSessions", JSONValue("not a list"));
    folders.defaults->set("recentProjects", JSONValue::array({ "/p/one", 4 }));
    AppModel model(folders.dependencies());
    EXPECT_TRUE(model.sessionBranches().empty());
    EXPECT_TRUE(model.sections().empty());
    EXPECT_TRUE(model.pinnedSessions().empty());
    EXPECT_TRUE(model.recentProjects().empty());
    EXPECT_TRUE(folders.defaults->string("sidebarSections")) << "the data stays until a writer replaces it";
}

// The inner scope destroys the first model before the file is reopened, so the second model sees
// only what was written through to the store.
TEST(AppModelState, MarksAreWrittenThroughSortedAndRestored)
{
    AppModelFolders folders;
    std::string sectionID;
    {
        AppModel model(folders.dependencies());
        QSignalSpy unread(&model, &AppModel::unreadSessionsChanged);
        model.togglePinned("b");
        model.togglePinned("a");
        model.togglePinned("c");
        model.togglePinned("c");
        model.setArchived({ "z", "y" }, true);
        model.setUnread("u", true);
        model.setUnread("u", true);
        EXPECT_EQ(unread.count(), 1) << "an unchanged mark writes and notifies nothing";
        // The "." component is expected to be normalized away before storing, giving scratch/p/q.
        model.toggleCollapsed(folders.scratch / "p" / "." / "q");
        model.toggleCollapsedSection("s1");
        sectionID = model.createSection("  \n ", SidebarSection::Entry::make("a", "/p/one/"));
        // The section ID must be a UUID written in lowercase text.
        EXPECT_EQ(UUID::parse(sectionID)->lowerText(), sectionID);
    }
    EXPECT_EQ(folders.defaults->strings("pinnedSessions"), (std::vector<std::string> { "a", "b" }));
    EXPECT_EQ(folders.defaults->strings("archivedSessions"), (std::vector<std::string> { "y", "z" }));
    auto collapsed = folders.defaults->strings("collapsedProjects").value();
    EXPECT_EQ(collapsed, (std::vector<std::string> { (folders.scratch / "p" / "q").string(), "section:s1" }));

    // A new model over the same file finds the same state.
    auto reopened = PreferencesStore::file(folders.preferencesFile);
    // Replacing defaults makes dependencies() hand the reopened store to the new model.
    folders.defaults = reopened;
    AppModel model(folders.dependencies());
    EXPECT_EQ(model.pinnedSessions(), (std::set<std::string> { "a", "b" }));
    EXPECT_EQ(model.unreadSessions(), (std::set<std::string> { "u" }));
    ASSERT_EQ(model.sections().size(), 1u);
    EXPECT_EQ(model.sections()[0].name, "Nova seção");
    EXPECT_EQ(model.sections()[0].sessions, (std::vector<SidebarSection::Entry> { { "a", "/p/one" } }));
    EXPECT_EQ(model.section("a"), sectionID);
    EXPECT_TRUE(model.collapsedProjects().contains((folders.scratch / "p" / "q").string()));
}

TEST(AppModelState, SectionOperations)
{
    AppModelFolders folders;
    AppModel model(folders.dependencies());
    auto first = model.createSection("Um", SidebarSection::Entry { "s", "/p/a" });
    // Filing session "s" into a second section takes it out of the first, so a session sits in one
    // section at most.
    auto second = model.createSection(" Dois ", SidebarSection::Entry { "s", "/p/other" });
    ASSERT_EQ(model.sections().size(), 2u);
    EXPECT_TRUE(model.sections()[0].sessions.empty()) << "filed once, in the newer section";
    EXPECT_EQ(model.sections()[1].name, "Dois");
    EXPECT_EQ(model.section("s"), second);

    // Moving to an unknown section leaves the session unfiled rather than keeping the old section.
    model.move({ "s", "/p/a" }, "no such section");
    EXPECT_FALSE(model.section("s"));

    // The stored text is captured so the blank rename can be shown to write nothing.
    auto stored = folders.defaults->string("sidebarSections");
    model.renameSection(first, " \t");
    EXPECT_EQ(folders.defaults->string("sidebarSections"), stored) << "a blank name changes nothing";
    model.renameSection(first, "  Três ");
    EXPECT_EQ(model.sections()[0].name, "Três");

    model.toggleCollapsedSection(first);
    // Deleting a section does not clear its collapse mark; only setAllCollapsed(false) empties the
    // whole list.
    model.deleteSection(first);
    EXPECT_EQ(model.sections().size(), 1u);
    EXPECT_TRUE(model.collapsedProjects().contains("section:" + first)) << "the mark stays until all expand";
    // Collapsing all marks the workspace path and each remaining section.
    model.setAllCollapsed(true);
    EXPECT_TRUE(model.collapsedProjects().contains(fs::path(folders.workspace).string()));
    EXPECT_TRUE(model.collapsedProjects().contains("section:" + second));
    model.setAllCollapsed(false);
    EXPECT_EQ(folders.defaults->strings("collapsedProjects"), std::vector<std::string> {});
}

TEST(AppModelState, SidebarQueryRebuildsAndNotifiesOnlyOnChange)
{
    AppModelFolders folders;
    AppModel model(folders.dependencies());
    QSignalSpy query(&model, &AppModel::sidebarQueryChanged);
    QSignalSpy groups(&model, &AppModel::sidebarGroupsChanged);
    model.setSidebarQuery("espaco");
    // Setting the same query twice notifies once.
    model.setSidebarQuery("espaco");
    EXPECT_EQ(query.count(), 1);
    // "espaco" is expected to still match the "Espaço do app" workspace group, so the group list
    // is unchanged and not announced.
    EXPECT_EQ(groups.count(), 0) << "the workspace still matches: nothing changed";
    model.setSidebarQuery("zzz");
    EXPECT_TRUE(model.sidebarGroups().empty());
    EXPECT_EQ(groups.count(), 1);
}

TEST(AppModelState, SettingsPane)
{
    AppModelFolders folders;
    AppModel model(folders.dependencies());
    QSignalSpy pane(&model, &AppModel::settingsPaneChanged);
    // Closing when no pane is open emits nothing.
    model.closeSettings();
    EXPECT_EQ(pane.count(), 0);
    model.openSettings(SettingsPane::provider);
    // openCustomize replaces the provider pane with the skills pane of the customization window,
    // giving two changes in all.
    model.openCustomize();
    EXPECT_EQ(model.settingsPane(), SettingsPane::skills);
    EXPECT_EQ(windowOf(*model.settingsPane()), SettingsWindow::customization);
    EXPECT_EQ(pane.count(), 2);
}

TEST(AppModelState, ProjectOrderMovesAndSortsByName)
{
    AppModelFolders folders;
    folders.defaults->set("recentProjects", JSONValue::array({ "/p/item10", "/p/Item2", "/p/alpha" }));
    AppModel model(folders.dependencies());
    // With no stored "projectOrder", groups follow the recentProjects list after the workspace.
    EXPECT_EQ(names(model.sidebarGroups()), (std::vector<std::string> { "Espaço do app", "item10", "Item2", "alpha" }));
    // The first project cannot move up and the last cannot move down; unknown paths and the
    // workspace cannot move at all.
    EXPECT_FALSE(model.canMoveProject("/p/item10", -1));
    EXPECT_FALSE(model.canMoveProject("/p/alpha", 1));
    EXPECT_FALSE(model.canMoveProject("/p/none", 1));
    EXPECT_FALSE(model.canMoveProject(folders.workspace, 1));
    // item10 moves from index 0 by 2 to the end, and the new order is written as "projectOrder".
    model.moveProject("/p/item10", 2);
    EXPECT_EQ(folders.defaults->strings("projectOrder"), (std::vector<std::string> { "/p/alpha", "/p/Item2", "/p/item10" }));
    model.sortProjectsByName();
    // The expected order ignores case and compares digit runs as numbers, so Item2 sorts before
    // item10.
    EXPECT_EQ(names(model.sidebarGroups()), (std::vector<std::string> { "Espaço do app", "alpha", "Item2", "item10" }));
}
