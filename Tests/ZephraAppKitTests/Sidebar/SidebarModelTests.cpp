// The sidebar's model over a real app model and session files in a scratch
// home: grouping, search, the dialogs, the selection bar and the delete
// confirmation, all reaching the files through the session catalog.

#include "SidebarTestSupport.h"

#include <QSignalSpy>

using namespace zephra;
using namespace zephra::testing;
namespace fs = std::filesystem;

TEST(SidebarModel, HundredsOfSessionsGroupAndSortAsTheAppModelSays)
{
    // Six projects of fifty sessions each; the third argument p*100+s gives every session a
    // different value.
    SidebarFixture f;
    std::vector<fs::path> folders;
    std::vector<std::vector<std::string>> ids; // per project, newest first
    for (int p = 0; p < 6; ++p) {
        folders.push_back(f.project("proj" + std::to_string(p)));
        ids.emplace_back();
        for (int s = 0; s < 50; ++s)
            ids.back().push_back(f.store(folders.back(), "Sessão " + std::to_string(p) + "." + std::to_string(s), p * 100 + s));
    }
    f.open();
    // The pinned session, ids[2][30], lies well past the five rows a block shows.
    f.model->togglePinned(ids[2][30]);

    // Blocks in the model's order: the workspace, then the projects.
    std::vector<std::string> headers;
    for (const auto& row : f.sidebar.rows()->rows()) {
        if (row.kind == SidebarRow::Kind::projectHeader)
            headers.push_back(row.key);
    }
    // The expected headers come from the model's groups, with each path standardised; 7 is the
    // workspace plus the six projects.
    std::vector<std::string> expected;
    for (const auto& group : f.model->sidebarGroups())
        expected.push_back("project:" + ProjectPath::standardised(group.project));
    EXPECT_EQ(headers, expected);
    ASSERT_EQ(headers.size(), 7u);

    // Five newest per project, a pinned one before them and beyond the limit.
    EXPECT_EQ(f.rowsOf(f.header(folders[0])), (std::vector<std::string>(ids[0].begin(), ids[0].begin() + 5)));
    auto pinnedFirst = f.rowsOf(f.header(folders[2]));
    // The pinned session comes first, ahead of the five newest: 1 + 5 = 6 rows.
    ASSERT_EQ(pinnedFirst.size(), 6u);
    EXPECT_EQ(pinnedFirst[0], ids[2][30]);
    EXPECT_TRUE(f.sidebar.row(f.key(folders[2], ids[2][30]))->pinned);
    EXPECT_EQ(f.sidebar.row(f.header(folders[0]) + ":more")->count, 45u);

    // Showing more of one block inserts its rows where they belong.
    QSignalSpy resets(f.sidebar.rows(), &QAbstractItemModel::modelReset);
    QSignalSpy inserted(f.sidebar.rows(), &QAbstractItemModel::rowsInserted);
    f.sidebar.showMore(QString::fromStdString(f.header(folders[1])));
    EXPECT_EQ(f.rowsOf(f.header(folders[1])), ids[1]);
    EXPECT_FALSE(f.sidebar.row(f.header(folders[1]) + ":more"));
    EXPECT_EQ(resets.count(), 0);
    EXPECT_EQ(inserted.count(), 1) << "one run of 45 rows";

    // Collapsing leaves the header alone.
    f.sidebar.toggleBlock(QString::fromStdString(f.header(folders[1])));
    EXPECT_TRUE(f.rowsOf(f.header(folders[1])).empty());
    EXPECT_TRUE(f.sidebar.row(f.header(folders[1]))->collapsed);
}

TEST(SidebarModel, SearchFoldsCaseAndAccentsRowByRow)
{
    SidebarFixture f;
    auto app = f.project("app");
    auto acoes = f.project("Ações");
    std::map<std::string, std::string> id;
    int age = 0;
    // Titles with ç, ó, É, ï and ß go to "app" with ages 1 to 5. The session in "Ações" gets age
    // 6.
    for (std::string title : { "Configuração do Módulo", "CAFÉ com leite", "naïve plan", "Straße der Einheit", "Outra coisa" })
        id[title] = f.store(app, title, ++age);
    auto inAcoes = f.store(acoes, "Relatório", ++age);
    f.open();

    QSignalSpy resets(f.sidebar.rows(), &QAbstractItemModel::modelReset);
    struct Case {
        std::string query;
        std::vector<std::string> appRows;
        bool acoesListed;
    };
    // Each case gives the query, the rows expected under "app", and whether the "Ações" block is
    // listed at all.
    std::vector<Case> cases {
        { "configuracao", { id["Configuração do Módulo"] }, false },
        { "MÓDULO", { id["Configuração do Módulo"] }, false },
        { "cafe", { id["CAFÉ com leite"] }, false },
        { "NAIVE", { id["naïve plan"] }, false },
        { "strasse", { id["Straße der Einheit"] }, false },
        { "acoes", {}, true }, // the project's name matches: all of its sessions stay
        { "  relatório ", {}, true },
        { "nada disso", {}, false },
    };
    // "strasse" finding "Straße" means ß folds to "ss", and "  relatório " means the query is
    // trimmed. "acoes" matches the project's name, so its session is kept although its title does
    // not match.
    for (const auto& test : cases) {
        SCOPED_TRACE(test.query);
        f.sidebar.setQuery(test.query);
        EXPECT_EQ(f.rowsOf(f.header(app)), test.appRows);
        EXPECT_EQ(f.sidebar.row(f.header(acoes)) != nullptr, test.acoesListed);
        if (test.acoesListed) {
            EXPECT_EQ(f.rowsOf(f.header(acoes)), std::vector<std::string> { inAcoes });
        }
    }
    // This checks the state left by the last case, "nada disso", which matched nothing.
    EXPECT_TRUE(f.sidebar.row("empty")) << "nothing matched: the empty line";

    // A blank query filters nothing, yet the model keeps the text exactly as typed.
    f.sidebar.setQuery("   ");
    EXPECT_EQ(f.rowsOf(f.header(app)).size(), 5u) << "blank filters nothing";
    EXPECT_EQ(f.model->sidebarQuery(), "   ");
    f.sidebar.setQuery("");
    EXPECT_FALSE(f.sidebar.row("empty"));
    EXPECT_EQ(resets.count(), 0) << "every keystroke changes rows, never resets the list";
}

// Rows are kept from one keystroke to the next: a session renamed while a
// query is typed must be found by its new title, and no longer by its old one.
TEST(SidebarModel, ARenamedSessionIsFoundByItsNewTitle)
{
    SidebarFixture f;
    auto app = f.project("app");
    auto first = f.store(app, "Primeira ideia", 1);
    auto second = f.store(app, "Segunda ideia", 2);
    f.open();

    // "ideia" matches both titles and "plano" matches neither; then the rename happens while
    // "plano" is still the query.
    f.sidebar.setQuery("ideia");
    EXPECT_EQ(f.rowsOf(f.header(app)), (std::vector<std::string> { first, second }));
    f.sidebar.setQuery("plano");
    EXPECT_TRUE(f.rowsOf(f.header(app)).empty());
    // complete waits for the rename's callback. The open query then finds the renamed row without
    // setQuery being called again.
    ASSERT_TRUE(complete([&](auto done) { f.model->renameSession(first, app, "Plano de migração", done); }));
    EXPECT_EQ(f.rowsOf(f.header(app)), std::vector<std::string> { first });
    EXPECT_EQ(f.sidebar.row(f.key(app, first))->title, "Plano de migração");

    // The old title no longer matches, and "ideia" now finds only the second session.
    f.sidebar.setQuery("primeira");
    EXPECT_TRUE(f.rowsOf(f.header(app)).empty());
    f.sidebar.setQuery("ideia");
    EXPECT_EQ(f.rowsOf(f.header(app)), std::vector<std::string> { second });
    f.sidebar.setQuery("");
    EXPECT_EQ(f.sidebar.row(f.key(app, first))->title, "Plano de migração");
    EXPECT_EQ(f.sidebar.row(f.key(app, second))->title, "Segunda ideia");
}

TEST(SidebarModel, RenamePinArchiveAndFilingReachTheModelAndFiles)
{
    SidebarFixture f;
    auto app = f.project("app");
    auto first = f.store(app, "Primeira", 1);
    auto second = f.store(app, "Segunda", 2);
    f.open();
    // The lambda returns a copy of the current row, so each menu is built from fresh state.
    auto row = [&](const std::string& id) { return *f.sidebar.row(f.key(app, id)); };

    // Rename through the menu, the dialog's field and its button.
    auto menu = f.sidebar.sessionMenu(row(first));
    menuItem(menu, "Renomear…")->action();
    ASSERT_TRUE(f.sidebar.ui()->renaming());
    EXPECT_EQ(f.sidebar.ui()->newTitle(), "Primeira");
    f.sidebar.ui()->setNewTitle("Plano novo");
    // confirmRename is asynchronous: the dialog closes only once the rename is done, and only then
    // are the file and the row checked.
    f.sidebar.confirmRename();
    ASSERT_TRUE(waitUntil([&] { return !f.sidebar.ui()->renaming(); }));
    EXPECT_EQ(f.storedTitle(app, first), "Plano novo");
    EXPECT_EQ(row(first).title, "Plano novo");

    // Pin, and unpin reading "Desafixar".
    menuItem(f.sidebar.sessionMenu(row(second)), "Fixar no topo")->action();
    EXPECT_TRUE(f.model->isPinned(second));
    EXPECT_EQ(f.defaults->strings("pinnedSessions"), std::vector<std::string> { second });
    EXPECT_EQ(f.rowsOf(f.header(app)).front(), second);
    EXPECT_TRUE(menuItem(f.sidebar.sessionMenu(row(second)), "Desafixar"));

    // A new section made from the row's menu files the session in it.
    menuItem(f.sidebar.sessionMenu(row(first)), "Nova seção…")->action();
    EXPECT_EQ(f.sidebar.ui()->namingKind(), "newSection");
    f.sidebar.ui()->setSectionName("  Trabalho ");
    f.sidebar.confirmNaming();
    EXPECT_FALSE(f.sidebar.ui()->naming());
    ASSERT_EQ(f.model->sections().size(), 1u);
    auto sectionID = f.model->sections()[0].id;
    EXPECT_EQ(f.model->sections()[0].name, "Trabalho");
    EXPECT_EQ(f.rowsOf("section:" + sectionID), std::vector<std::string> { first });
    EXPECT_EQ(f.rowsOf(f.header(app)), std::vector<std::string> { second });

    // Archive from the menu: the toast, and the row goes behind the archived button.
    menuItem(f.sidebar.sessionMenu(row(second)), "Arquivar")->action();
    EXPECT_TRUE(f.model->isArchived(second));
    EXPECT_EQ(f.toast(), "Sessão arquivada");
    EXPECT_TRUE(f.sidebar.row(f.header(app) + ":empty"));
    f.sidebar.toggleArchived(QString::fromStdString(f.header(app)));
    auto archivedKey = f.header(app) + "|archived|" + second;
    ASSERT_TRUE(f.sidebar.row(archivedKey));
    auto undo = f.sidebar.sessionMenu(*f.sidebar.row(archivedKey));
    EXPECT_EQ(menuItem(undo, "Desarquivar")->icon, "tray.and.arrow.up");
    menuItem(undo, "Desarquivar")->action();
    EXPECT_EQ(f.toast(), "Sessão desarquivada");
    EXPECT_FALSE(f.model->isArchived(second));
    EXPECT_TRUE(f.stored(app, first) && f.stored(app, second)) << "nothing was deleted";
}

TEST(SidebarModel, MultiSelectionArchivesAndDeletesAfterConfirmation)
{
    SidebarFixture f;
    auto app = f.project("app");
    auto other = f.project("other");
    auto a = f.store(app, "A", 1);
    auto b = f.store(app, "B", 2);
    auto c = f.store(other, "C", 3);
    auto d = f.store(other, "D", 4);
    f.open();
    // Builds the same key as f.key, but as a QString, for activateRow.
    auto key = [](const fs::path& project, const std::string& id) { return QString::fromStdString("project:" + ProjectPath::standardised(project) + "|" + id); };

    // The second argument makes the click a toggle of the selection, as a Ctrl-click.
    f.sidebar.activateRow(key(app, a), true);
    f.sidebar.activateRow(key(other, c), true);
    f.sidebar.activateRow(key(other, d), true);
    EXPECT_EQ(f.sidebar.selectionText(), "3 selecionadas");
    f.sidebar.activateRow(key(other, d), true);
    EXPECT_EQ(f.sidebar.selectionText(), "2 selecionadas") << "Ctrl-click on a selected row deselects it";

    // Declining deletes nothing and keeps the selection.
    f.sidebar.deleteSelection();
    ASSERT_TRUE(f.overlays.confirmation());
    EXPECT_EQ(f.overlays.confirmation()->title, "Apagar 2 sessões?");
    EXPECT_EQ(f.overlays.confirmation()->message,
        "As 2 conversas e os pontos de restauração delas são apagados deste computador. Não dá para desfazer.");
    EXPECT_TRUE(f.sidebar.ui()->deleting().empty()) << "emptied as soon as the question is raised";
    f.overlays.resolve(false);
    EXPECT_TRUE(f.stored(app, a) && f.stored(other, c));
    EXPECT_EQ(f.sidebar.ui()->selectedCount(), 2);

    // One more selected that is not asked about stays selected.
    f.sidebar.deleteSelection();
    f.sidebar.activateRow(key(app, b), true);
    f.overlays.resolve(true);
    ASSERT_TRUE(waitUntil([&] { return f.toast() == "2 sessões apagadas"; }));
    EXPECT_FALSE(f.stored(app, a));
    EXPECT_FALSE(f.stored(other, c));
    EXPECT_TRUE(f.stored(other, d));
    EXPECT_EQ(f.sidebar.ui()->selected().size(), 1u);
    EXPECT_TRUE(f.sidebar.ui()->isSelected(QString::fromStdString(b)));
    EXPECT_EQ(f.rowsOf(f.header(app)), std::vector<std::string> { b });

    // Archiving the selection: one call, the selection empties, the toast counts.
    f.sidebar.activateRow(key(other, d), true);
    f.sidebar.archiveSelection();
    EXPECT_TRUE(f.model->isArchived(b) && f.model->isArchived(d));
    EXPECT_EQ(f.sidebar.ui()->selectedCount(), 0);
    EXPECT_EQ(f.toast(), "2 sessões arquivadas");

    // A plain click empties the selection; Escape does too.
    f.sidebar.ui()->select({ SidebarSection::Entry::make(d, other) });
    f.sidebar.escape();
    EXPECT_EQ(f.sidebar.ui()->selectedCount(), 0);
}

TEST(SidebarModel, AFailedDeletionIsReportedAndStaysSelected)
{
    SidebarFixture f;
    auto app = f.project("app");
    auto a = f.store(app, "A", 1);
    auto b = f.store(app, "B", 2);
    auto c = f.store(app, "C", 3);
    f.open();
    // The catalog refuses to delete b, so the batch of three ends with two done and one failed.
    f.catalog->refuse(b);
    for (const auto& id : { a, b, c })
        f.sidebar.activateRow(QString::fromStdString(f.key(app, id)), true);
    f.sidebar.deleteSelection();
    f.overlays.resolve(true);
    // Deletion is asynchronous, so the test waits for the toast before checking it.
    ASSERT_TRUE(waitUntil([&] { return !f.toast().empty(); }));
    EXPECT_EQ(f.toast(), "2 sessões apagadas; 1 sessão não foi apagada");
    EXPECT_EQ(f.overlays.toast()->icon, "exclamationmark.triangle");
    EXPECT_TRUE(f.stored(app, b));
    EXPECT_EQ(f.sidebar.ui()->selected().size(), 1u);
    EXPECT_TRUE(f.sidebar.ui()->isSelected(QString::fromStdString(b))) << "the one left can be tried again";
    // (The error line shows the failure only until a later deletion of the
    // same batch succeeds: the model keeps the last outcome.)

    struct Case {
        std::size_t deleted, failed;
        std::string text;
    };
    for (const auto& test : std::vector<Case> {
             { 1, 0, "Sessão apagada" },
             { 3, 0, "3 sessões apagadas" },
             { 0, 1, "Não deu para apagar a sessão" },
             { 0, 4, "Não deu para apagar as 4 sessões" },
             { 1, 2, "1 sessão apagada; 2 sessões não foram apagadas" },
         })
        EXPECT_EQ(SidebarModel::deletionToast(test.deleted, test.failed), test.text);
}

TEST(SidebarModel, EachDeleteRequestRaisesItsOwnConfirmation)
{
    SidebarFixture f;
    auto app = f.project("app");
    auto a = f.store(app, "Alfa", 1);
    auto b = f.store(app, "Beta", 2);
    f.open();
    auto row = [&](const std::string& id) { return *f.sidebar.row(f.key(app, id)); };
    // Three requests queue up behind one another. The first is shown, and waitingCount counts the
    // two still waiting, so asking twice for the same session is not merged.
    menuItem(f.sidebar.sessionMenu(row(a)), "Apagar…")->action();
    menuItem(f.sidebar.sessionMenu(row(a)), "Apagar…")->action();
    menuItem(f.projectMenu(app), "Apagar todas (2)")->action();
    EXPECT_EQ(f.overlays.confirmation()->title, "Apagar “Alfa”?");
    EXPECT_EQ(f.overlays.confirmation()->message,
        "A conversa e os pontos de restauração dela são apagados deste computador. Não dá para desfazer.");
    EXPECT_EQ(f.overlays.waitingCount(), 2u) << "the same session asked twice, then the project";
    // Declining the two questions about "Alfa" brings up the project-wide one.
    f.overlays.resolve(false);
    f.overlays.resolve(false);
    EXPECT_EQ(f.overlays.confirmation()->title, "Apagar as 2 sessões de “app”?");
    f.overlays.resolve(true);
    ASSERT_TRUE(waitUntil([&] { return f.toast() == "2 sessões apagadas"; }));
    EXPECT_FALSE(f.stored(app, a) || f.stored(app, b));
    // With every session deleted, the project block shows its ":empty" row.
    EXPECT_TRUE(f.sidebar.row(f.header(app) + ":empty"));
}

TEST(SidebarModel, CompactDensityIsStored)
{
    SidebarFixture f;
    f.open();
    EXPECT_FALSE(f.sidebar.compact());
    f.sidebar.setCompact(true);
    EXPECT_EQ(f.defaults->boolean("sidebarCompact"), true);
    // A second SidebarModel on the same app model reads the stored density, so the setting
    // outlives the model that made it.
    SidebarModel again;
    again.setAppModel(f.model.get());
    EXPECT_TRUE(again.compact());
}
