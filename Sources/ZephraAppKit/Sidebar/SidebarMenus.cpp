// The context menus of the session sidebar: a session row, a project block
// and a section block. Built afresh each time a menu opens.

#include "ZephraAppKit/App/AppModel.h"
#include "ZephraAppKit/App/ProjectPath.h"
#include "ZephraAppKit/Sidebar/SidebarModel.h"

namespace zephra {

namespace {

using Item = ZROverlays::MenuItem;
using Entries = ZROverlays::MenuEntries;

// Fills only title, icon and action; every other field keeps the Item's default.
Item item(std::string title, std::string icon, std::function<void()> action)
{
    Item made;
    made.title = std::move(title);
    made.icon = std::move(icon);
    made.action = std::move(action);
    return made;
}

// This helper and the two below take the item by value and return it, so they nest, as in
// withShortcut(destructive(item(...)), "D").
Item withShortcut(Item made, std::string shortcut)
{
    made.shortcut = std::move(shortcut);
    return made;
}

Item disabledUnless(Item made, bool enabled)
{
    made.enabled = enabled;
    return made;
}

Item destructive(Item made)
{
    made.destructive = true;
    return made;
}

// A submenu gets an empty action; its children carry the actions.
Item submenu(std::string title, std::string icon, Entries children)
{
    auto made = item(std::move(title), std::move(icon), [] {});
    made.children = std::move(children);
    return made;
}

std::string countText(std::size_t count)
{
    return std::to_string(count);
}

} // namespace

// The key is tried as a project group, then as a section group, then as a session row. Any other
// key, or a row of another kind, shows no menu.
void SidebarModel::showMenu(const QString& key, double x, double y, const QVariant& window)
{
    auto text = key.toStdString();
    Entries entries;
    if (const auto* group = projectGroup(text))
        entries = projectMenu(*group);
    else if (const auto* group = sectionGroup(text))
        entries = sectionMenu(*group);
    else if (const auto* found = row(text); found && found->kind == SidebarRow::Kind::session)
        entries = sessionMenu(*found);
    else
        return;
    std::optional<int> number;
    if (window.isValid() && !window.isNull())
        number = window.toInt();
    m_overlays->showMenu(QPointF(x, y), number, std::move(entries));
}

void SidebarModel::openInWindow(const std::string& id, const Path& project)
{
    if (!m_appModel)
        return;
    // The callback may run after the model is gone; through the QPointer it then does nothing.
    QPointer<AppModel> model(m_appModel);
    m_appModel->detach(id, project, [model](std::optional<std::string> window) {
        // The shell opens (or brings forward) the window the model names.
        if (model && window)
            model->setWindowToShow(*window);
    });
}

Entries SidebarModel::sessionMenu(const SidebarRow& row)
{
    // Every action runs after this returns, so it captures copies of the row's values and a
    // QPointer to this model, never the row itself.
    QPointer<SidebarModel> self(this);
    auto model = m_appModel;
    const std::string id = row.sessionID;
    const Path project = row.project;
    const Entry entry = entryOf(row);
    const std::string title = row.title;
    const bool pinned = m_state.pinned.contains(id);
    const bool unread = m_state.unread.contains(id);
    const bool archived = m_state.archived.contains(id);
    const bool detached = m_state.detached.contains(id);
    // Paths are compared after standardising. A session in the scratch directory gets no Terminal
    // or file-manager entries.
    const bool scratch = ProjectPath::standardised(project) == ProjectPath::standardised(m_state.scratchDirectory);
    std::optional<std::string> holder;
    // The loops do not stop early: if several sections list the session, the last one becomes the
    // holder.
    for (const auto& section : m_state.allSections) {
        for (const auto& filed : section.sessions) {
            if (filed.id == id)
                holder = section.id;
        }
    }

    Entries openIn;
    openIn.emplace_back(item(detached ? "Mostrar a janela" : "Nova janela", "macwindow.badge.plus", [self, id, project] {
        if (self)
            self->openInWindow(id, project);
    }));
    if (!scratch) {
        openIn.emplace_back(item("Terminal", "terminal", [self, project] {
            if (self && self->openTerminal)
                self->openTerminal(project);
        }));
        openIn.emplace_back(item("Gerenciador de arquivos", "folder", [self, project] {
            if (self && self->revealFolder)
                self->revealFolder(project);
        }));
    }

    Entries sections;
    for (const auto& section : m_state.allSections) {
        // The section already holding the session is shown checked and disabled.
        bool holds = holder == section.id;
        sections.emplace_back(disabledUnless(item(section.name, holds ? "checkmark" : "rectangle.stack",
                                                 [model, entry, sectionID = section.id] {
                                                     if (model)
                                                         model->move(entry, sectionID);
                                                 }),
            !holds));
    }
    // The separator (a nullopt entry) is added only when at least one section precedes "Nova
    // seção…".
    if (!m_state.allSections.empty())
        sections.emplace_back(std::nullopt);
    sections.emplace_back(item("Nova seção…", "rectangle.stack.badge.plus", [self, entry] {
        if (!self)
            return;
        // The section name is cleared before naming starts, and the pending new section carries
        // this session's entry.
        self->m_ui->setSectionName({});
        self->m_ui->setNaming(SidebarUI::NewSection { entry });
    }));

    // The rename target needs a summary; only id, title and modified are filled from the row.
    SessionSummary summary;
    summary.id = id;
    summary.title = title;
    summary.modified = row.modified;

    Entries menu;
    menu.emplace_back(submenu("Abrir em", "arrow.up.right.square", std::move(openIn)));
    menu.emplace_back(std::nullopt);
    menu.emplace_back(withShortcut(item(pinned ? "Desafixar" : "Fixar no topo", pinned ? "pin.slash" : "pin",
                                       [model, id] {
                                           if (model)
                                               model->togglePinned(id);
                                       }),
        "P"));
    menu.emplace_back(withShortcut(item(unread ? "Marcar como lida" : "Marcar como não lida",
                                       unread ? "envelope.open" : "envelope.badge",
                                       [model, id, unread] {
                                           if (model)
                                               model->setUnread(id, !unread);
                                       }),
        "U"));
    menu.emplace_back(withShortcut(item("Renomear…", "pencil",
                                       [self, summary, project] {
                                           if (!self)
                                               return;
                                           self->m_ui->setNewTitle(summary.title);
                                           self->m_ui->setRenaming(SidebarUI::SessionTarget { summary, project });
                                       }),
        "R"));
    menu.emplace_back(withShortcut(item("Bifurcar", "arrow.triangle.branch",
                                       [model, id, project] {
                                           if (model)
                                               model->forkSession(id, project);
                                       }),
        "F"));
    menu.emplace_back(std::nullopt);
    menu.emplace_back(submenu("Mover para seção", "rectangle.stack", std::move(sections)));
    // The entry for leaving a section appears only when some section holds the session.
    if (holder) {
        menu.emplace_back(item("Tirar da seção", "arrow.uturn.left", [model, id] {
            if (model)
                model->removeFromSection(id);
        }));
    }
    menu.emplace_back(std::nullopt);
    menu.emplace_back(withShortcut(item(archived ? "Desarquivar" : "Arquivar", archived ? "tray.and.arrow.up" : "archivebox",
                                       [self, model, id, archived] {
                                           if (model)
                                               model->setArchived({ id }, !archived);
                                           if (self)
                                               self->toast(archived ? "Sessão desarquivada" : "Sessão arquivada", "archivebox");
                                       }),
        "A"));
    menu.emplace_back(withShortcut(destructive(item("Apagar…", "trash",
                                       [self, entry, title] {
                                           if (!self)
                                               return;
                                           // Deleting is not done here: the title and entry are
                                           // set on the UI, which asks before anything is deleted.
                                           self->m_ui->setDeletingTitle("Apagar “" + title + "”?");
                                           self->m_ui->setDeleting({ entry });
                                       })),
        "D"));
    return menu;
}

Entries SidebarModel::projectMenu(const ProjectGroup& group)
{
    QPointer<SidebarModel> self(this);
    auto model = m_appModel;
    const Path project = group.project;
    const std::string name = group.name;
    const bool workspace = group.isWorkspace;
    // n counts the active sessions; m below counts active plus archived. "Arquivar todas" uses n,
    // and "Apagar todas" uses m.
    const std::size_t n = group.sessions.size();
    std::vector<Entry> active;
    for (const auto& summary : group.sessions)
        active.push_back(Entry::make(summary.id, project));
    std::vector<Entry> everything = active;
    for (const auto& summary : group.archived)
        everything.push_back(Entry::make(summary.id, project));
    const std::size_t m = everything.size();

    // Returns an action fixed to one collapsed value, shared by the collapse and expand entries.
    auto setAll = [model](bool collapsed) {
        return [model, collapsed] {
            if (model)
                model->setAllCollapsed(collapsed);
        };
    };

    Entries menu;
    menu.emplace_back(item("Nova sessão", "square.and.pencil", [model, project, workspace] {
        if (!model)
            return;
        // A workspace group opens the workspace instead of a project path.
        if (workspace)
            return model->openWorkspace();
        model->openProject(project);
    }));
    if (!workspace) {
        menu.emplace_back(item("Mostrar no gerenciador de arquivos", "folder", [self, project] {
            if (self && self->revealFolder)
                self->revealFolder(project);
        }));
    }
    menu.emplace_back(std::nullopt);
    // An offset of -1 moves up and 1 moves down. Each entry is enabled by canMoveProject at build
    // time, and it is disabled when there is no app model.
    for (int offset : { -1, 1 }) {
        bool can = model && model->canMoveProject(project, offset);
        menu.emplace_back(disabledUnless(item(offset < 0 ? "Mover para cima" : "Mover para baixo",
                                             offset < 0 ? "arrow.up" : "arrow.down",
                                             [model, project, offset] {
                                                 if (model)
                                                     model->moveProject(project, offset);
                                             }),
            can));
    }
    menu.emplace_back(item("Ordenar de A a Z", "textformat", [model] {
        if (model)
            model->sortProjectsByName();
    }));
    menu.emplace_back(std::nullopt);
    menu.emplace_back(disabledUnless(item("Selecionar todas", "checkmark.circle",
                                         [self, active] {
                                             if (self)
                                                 self->m_ui->select(active);
                                         }),
        n > 0));
    menu.emplace_back(std::nullopt);
    menu.emplace_back(item("Recolher todas", "rectangle.compress.vertical", setAll(true)));
    menu.emplace_back(item("Expandir todas", "rectangle.expand.vertical", setAll(false)));
    menu.emplace_back(std::nullopt);
    menu.emplace_back(disabledUnless(item("Arquivar todas (" + countText(n) + ")", "archivebox",
                                         [self, model, project, n] {
                                             if (model)
                                                 model->archiveAll(project);
                                             // n == 1 takes its own singular text; for n = 3 the
                                             // toast reads "3 sessões arquivadas".
                                             if (self)
                                                 self->toast(n == 1 ? std::string("1 sessão arquivada")
                                                                    : countText(n) + " sessões arquivadas",
                                                     "archivebox");
                                         }),
        n > 0));
    // Like the single-session delete, this only sets up a confirmation on the UI, for all m
    // entries including archived ones.
    menu.emplace_back(disabledUnless(destructive(item("Apagar todas (" + countText(m) + ")", "trash",
                                         [self, everything, name, m] {
                                             if (!self)
                                                 return;
                                             self->m_ui->setDeletingTitle(
                                                 "Apagar as " + countText(m) + " sessões de “" + name + "”?");
                                             self->m_ui->setDeleting(everything);
                                         })),
        m > 0));
    return menu;
}

Entries SidebarModel::sectionMenu(const SectionGroup& group)
{
    QPointer<SidebarModel> self(this);
    auto model = m_appModel;
    const std::string id = group.section.id;
    const std::string name = group.section.name;
    std::vector<Entry> entries;
    // The entries pair each session id with its own row's project, since a section can hold
    // sessions of several projects.
    for (const auto& row : group.entries)
        entries.push_back(Entry::make(row.summary.id, row.project));
    auto setAll = [model](bool collapsed) {
        return [model, collapsed] {
            if (model)
                model->setAllCollapsed(collapsed);
        };
    };

    Entries menu;
    menu.emplace_back(item("Renomear seção…", "pencil", [self, id, name] {
        if (!self)
            return;
        self->m_ui->setSectionName(name);
        self->m_ui->setNaming(SidebarUI::RenameSection { id });
    }));
    // Unlike the session menu's entry, this one goes through askNewSection and passes no session.
    menu.emplace_back(item("Nova seção…", "rectangle.stack.badge.plus", [self] {
        if (self)
            self->askNewSection();
    }));
    menu.emplace_back(std::nullopt);
    menu.emplace_back(disabledUnless(item("Selecionar todas", "checkmark.circle",
                                         [self, entries] {
                                             if (self)
                                                 self->m_ui->select(entries);
                                         }),
        !entries.empty()));
    menu.emplace_back(item("Recolher todas", "rectangle.compress.vertical", setAll(true)));
    menu.emplace_back(item("Expandir todas", "rectangle.expand.vertical", setAll(false)));
    menu.emplace_back(std::nullopt);
    // Deletes the section at once, without a confirmation step, then shows a toast.
    menu.emplace_back(destructive(item("Apagar seção", "trash", [self, model, id] {
        if (model)
            model->deleteSection(id);
        if (self)
            self->toast("Seção apagada; as conversas voltaram aos projetos", "rectangle.stack");
    })));
    return menu;
}

} // namespace zephra
