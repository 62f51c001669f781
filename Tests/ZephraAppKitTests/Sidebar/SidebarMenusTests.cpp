// The sidebar's context menus over a real app model: what each holds in
// which state, and what its items do.

#include "SidebarTestSupport.h"

using namespace zephra;
using namespace zephra::testing;
namespace fs = std::filesystem;

TEST(SidebarMenus, SessionMenuFollowsTheSessionsState)
{
    // The workspace folder is created on disk before a session is stored in it, so there is one
    // session in a project and one in the workspace.
    SidebarFixture f;
    auto app = f.project("app");
    auto id = f.store(app, "Sessão", 1);
    std::filesystem::create_directories(f.workspace);
    auto scratch = f.store(f.workspace, "Rascunho", 2);
    f.open();
    std::vector<fs::path> revealed;
    // The reveal hook is replaced by a recorder, so the file manager item can be checked by the
    // folder it passes.
    f.sidebar.revealFolder = [&](const fs::path& folder) { revealed.push_back(folder); };

    // In menuTitles, "—" stands for a separator. This row is unfiled, read and unpinned, which
    // fixes the titles "Fixar no topo" and "Marcar como não lida".
    auto menu = f.sidebar.sessionMenu(*f.sidebar.row(f.key(app, id)));
    EXPECT_EQ(menuTitles(menu),
        (std::vector<std::string> { "Abrir em", "—", "Fixar no topo", "Marcar como não lida", "Renomear…", "Bifurcar", "—",
            "Mover para seção", "—", "Arquivar", "Apagar…" }));
    EXPECT_EQ(menuTitles(*menuItem(menu, "Abrir em")->children), (std::vector<std::string> { "Nova janela", "Terminal", "Gerenciador de arquivos" }));
    EXPECT_EQ(menuTitles(*menuItem(menu, "Mover para seção")->children), std::vector<std::string> { "Nova seção…" })
        << "no sections: no separator either";
    EXPECT_TRUE(menuItem(menu, "Apagar…")->destructive);
    EXPECT_EQ(menuItem(menu, "Apagar…")->shortcut, "D");
    menuItem(menu, "Gerenciador de arquivos")->action();
    EXPECT_EQ(revealed, std::vector<fs::path> { app });

    // A workspace session offers only a new window under "Abrir em": no terminal and no file
    // manager.
    auto workspaceMenu = f.sidebar.sessionMenu(*f.sidebar.row(f.key(f.workspace, scratch)));
    EXPECT_EQ(menuTitles(*menuItem(workspaceMenu, "Abrir em")->children), std::vector<std::string> { "Nova janela" });

    // Filed in a section: that section is checked and disabled, the other
    // one is offered, and "Tirar da seção" appears.
    auto one = f.model->createSection("Um", SidebarSection::Entry::make(id, app));
    f.model->createSection("Dois");
    f.model->setUnread(id, true);
    menu = f.sidebar.sessionMenu(*f.sidebar.row("section:" + one + "|" + id));
    auto sections = *menuItem(menu, "Mover para seção")->children;
    EXPECT_EQ(menuTitles(sections), (std::vector<std::string> { "Um", "Dois", "—", "Nova seção…" }));
    // The section already holding the session gets a checkmark and is disabled; the other section
    // stays enabled.
    EXPECT_EQ(sections[0]->icon, "checkmark");
    EXPECT_FALSE(sections[0]->enabled);
    EXPECT_TRUE(sections[1]->enabled);
    EXPECT_TRUE(menuItem(menu, "Marcar como lida"));
    ASSERT_TRUE(menuItem(menu, "Tirar da seção"));
    // Moving to "Dois" changes the row's key, so the next menu is built from the row under the
    // second section's id.
    menuItem(menu, "Dois")->action();
    EXPECT_EQ(f.model->section(id), f.model->sections()[1].id);
    menuItem(f.sidebar.sessionMenu(*f.sidebar.row("section:" + f.model->sections()[1].id + "|" + id)), "Tirar da seção")->action();
    EXPECT_FALSE(f.model->section(id));
    // Once out of the section, the session is found again under its project key.
    menuItem(f.sidebar.sessionMenu(*f.sidebar.row(f.key(app, id))), "Marcar como lida")->action();
    EXPECT_FALSE(f.model->isUnread(id));
}

TEST(SidebarMenus, ProjectMenuCountsAndOrder)
{
    // "first" has no sessions. "second" has four live ones. Both sessions of "third" are archived
    // right after opening.
    SidebarFixture f;
    auto first = f.project("first");
    auto second = f.project("second");
    auto third = f.project("third");
    std::vector<std::string> ids;
    for (int i = 0; i < 4; ++i)
        ids.push_back(f.store(second, "S" + std::to_string(i), i + 1));
    auto archivedOne = f.store(third, "X", 10);
    auto archivedTwo = f.store(third, "Y", 11);
    f.open();
    f.model->setArchived({ archivedOne, archivedTwo }, true);

    // groups[0] is the workspace, which offers no file manager item.
    auto workspace = f.sidebar.projectMenu(f.model->sidebarGroups()[0]);
    EXPECT_FALSE(menuItem(workspace, "Mostrar no gerenciador de arquivos"));

    const auto& groups = f.model->sidebarGroups();
    // groups[1] is the first project and groups.back() the last, so each has one move item
    // disabled.
    auto top = f.sidebar.projectMenu(groups[1]);
    auto bottom = f.sidebar.projectMenu(groups.back());
    EXPECT_FALSE(menuItem(top, "Mover para cima")->enabled);
    EXPECT_TRUE(menuItem(top, "Mover para baixo")->enabled);
    EXPECT_TRUE(menuItem(bottom, "Mover para cima")->enabled);
    EXPECT_FALSE(menuItem(bottom, "Mover para baixo")->enabled);

    // f.projectMenu takes a project folder. The counts in the titles differ: 0 sessions left to
    // archive, but 2 to delete, archived ones included.
    auto allArchived = f.projectMenu(third);
    EXPECT_FALSE(menuItem(allArchived, "Selecionar todas")->enabled);
    EXPECT_FALSE(menuItem(allArchived, "Arquivar todas (0)")->enabled);
    ASSERT_TRUE(menuItem(allArchived, "Apagar todas (2)"));
    EXPECT_TRUE(menuItem(allArchived, "Apagar todas (2)")->enabled);

    // "Selecionar todas" adds to the selection, also rows behind "Mostrar mais".
    f.sidebar.ui()->select({ SidebarSection::Entry::make(archivedOne, third) });
    menuItem(f.projectMenu(second), "Selecionar todas")->action();
    EXPECT_EQ(f.sidebar.ui()->selectedCount(), 5);

    // The count in the item's title, 4, is the count in the toast.
    menuItem(f.projectMenu(second), "Arquivar todas (4)")->action();
    EXPECT_EQ(f.toast(), "4 sessões arquivadas");
    for (const auto& id : ids)
        EXPECT_TRUE(f.model->isArchived(id));

    // "Recolher todas" from one project's menu collapses every project header, "third" included;
    // "Expandir todas" opens them all again.
    menuItem(f.projectMenu(first), "Recolher todas")->action();
    EXPECT_TRUE(f.sidebar.row(f.header(first))->collapsed);
    EXPECT_TRUE(f.sidebar.row(f.header(third))->collapsed);
    menuItem(f.projectMenu(first), "Expandir todas")->action();
    EXPECT_FALSE(f.sidebar.row(f.header(third))->collapsed);

    // "first" sits at groups[1]; one step down puts it at index 2.
    menuItem(f.projectMenu(first), "Mover para baixo")->action();
    EXPECT_EQ(f.model->sidebarGroups()[2].name, "first");
}

TEST(SidebarMenus, SectionMenuRenamesSelectsAndDeletesAtOnce)
{
    SidebarFixture f;
    auto app = f.project("app");
    auto id = f.store(app, "Sessão", 1);
    f.open();
    auto section = f.model->createSection("Leituras", SidebarSection::Entry::make(id, app));
    // The menu is rebuilt on each call, because every action changes the section it describes.
    auto menu = [&] { return f.sidebar.sectionMenu(*f.sidebar.sectionGroup("section:" + section)); };
    EXPECT_EQ(menuTitles(menu()),
        (std::vector<std::string> { "Renomear seção…", "Nova seção…", "—", "Selecionar todas", "Recolher todas", "Expandir todas",
            "—", "Apagar seção" }));

    menuItem(menu(), "Renomear seção…")->action();
    EXPECT_EQ(f.sidebar.ui()->sectionName(), "Leituras");
    // A name made only of spaces is refused, and the old name stays.
    f.sidebar.ui()->setSectionName("   ");
    f.sidebar.confirmNaming();
    EXPECT_EQ(f.model->sections()[0].name, "Leituras") << "a blank name changes nothing";

    menuItem(menu(), "Selecionar todas")->action();
    // isSelected takes the bare session id.
    EXPECT_TRUE(f.sidebar.ui()->isSelected(QString::fromStdString(id)));

    // Deleting a section deletes no session: its entry goes back to the project's rows, its file
    // stays, and no confirmation is asked.
    menuItem(menu(), "Apagar seção")->action();
    EXPECT_TRUE(f.model->sections().empty());
    EXPECT_EQ(f.toast(), "Seção apagada; as conversas voltaram aos projetos");
    EXPECT_EQ(f.rowsOf(f.header(app)), std::vector<std::string> { id });
    EXPECT_TRUE(f.stored(app, id));
    EXPECT_FALSE(f.overlays.confirmation()) << "no confirmation for a section";

    // An empty name makes "Nova seção".
    f.sidebar.askNewSection();
    f.sidebar.confirmNaming();
    EXPECT_EQ(f.model->sections()[0].name, "Nova seção");
    EXPECT_TRUE(f.sidebar.row("section:" + f.model->sections()[0].id + ":hint"));
}
