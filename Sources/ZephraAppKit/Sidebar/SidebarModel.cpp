/*
 * Mirrors an AppModel's session state into a SidebarState snapshot, rebuilds the sidebar rows from
 * it through SidebarRows::build, and passes user actions (open, collapse, rename, archive, delete)
 * back to the app model. With no app model attached, a preview map fills the same state, groups
 * and sections locally, so views can be drawn from fixtures. Selection and dialog state live in
 * SidebarUI, and confirmations and toasts go through the shared ZROverlays. App-model signals all
 * lead to readAppModel, and batched() folds the signals that one call raises into a single reread.
 */
#include "ZephraAppKit/Sidebar/SidebarModel.h"

#include "ZephraAppKit/App/AppModel.h"
#include "ZephraAppKit/App/ProjectPath.h"
#include "ZephraAppKit/Session/SessionViewModel.h"
#include "ZephraAppKit/Sidebar/SessionRowTime.h"
#include "ZephraAppKit/Support/ObservedValue.h"
#include "ZephraCodeKit/Settings/HostTools.h"
#include "ZephraCodeKit/Settings/PreferencesStore.h"

#include <algorithm>

namespace zephra {

// The clock defaults to the real time and is replaced only by a preview's "now". The final refresh
// builds rows from the empty state, so the list model is valid before any app model is set.
SidebarModel::SidebarModel(QObject* parent)
    : QObject(parent)
    , m_overlays(&ZROverlays::shared())
    , m_clock([] { return Date::now(); })
    , m_ui(new SidebarUI(this))
    , m_rows(new SidebarListModel(this))
{
    // Setting the deleting entries on SidebarUI raises deletingChanged, and that signal is what
    // opens the confirmation. deleteSelection only has to fill the entries.
    connect(m_ui, &SidebarUI::deletingChanged, this, &SidebarModel::askToDelete);
    // The folder goes to the programs as an argument of its own, never
    // into a command line; only absolute paths, so none reads as an option.
    revealFolder = [](const Path& folder) {
        if (folder.is_absolute())
            HostTools::backgroundLauncher()("xdg-open", { folder.string() });
    };
    // The desktop's chosen terminal emulator, started in the folder.
    openTerminal = [](const Path& folder) {
        if (folder.is_absolute())
            HostTools::backgroundLauncher()("sh", { "-c", "cd -- \"$1\" && exec x-terminal-emulator", "sh", folder.string() });
    };
    // Any change to the selection re-emits selectionTextChanged, so the count label follows it.
    connect(m_ui, &SidebarUI::selectedChanged, this, &SidebarModel::selectionTextChanged);
    refresh();
}

SidebarModel::~SidebarModel() = default;

// MARK: - Set-up and state

void SidebarModel::setAppModel(AppModel* model)
{
    // Setting the same model again returns early, which avoids duplicate connections and needless
    // signals.
    if (model == m_appModel)
        return;
    // Every link to the previous model is dropped first, including the running-session one, so
    // that model's signals can no longer reread into the new state.
    for (const auto& connection : m_connections)
        disconnect(connection);
    m_connections.clear();
    disconnect(m_sessionConnection);
    m_appModel = model;
    if (model) {
        auto reread = [this] { readAppModel(); };
        // Each of these signals rereads the whole snapshot instead of patching a single field.
        for (auto signal : { &AppModel::sidebarGroupsChanged, &AppModel::sidebarSectionsChanged,
                 &AppModel::pinnedSessionsChanged, &AppModel::unreadSessionsChanged, &AppModel::archivedSessionsChanged,
                 &AppModel::sessionBranchesChanged, &AppModel::detachedChanged, &AppModel::currentSessionIDChanged,
                 &AppModel::projectChanged, &AppModel::sessionListErrorChanged, &AppModel::sectionsChanged })
            m_connections.push_back(connect(model, signal, this, reread));
        // A query change is only forwarded as this object's own signal; it starts no reread here.
        m_connections.push_back(connect(model, &AppModel::sidebarQueryChanged, this, &SidebarModel::queryChanged));
        // The current session may now be a different object, so the isRunning watch moves to it
        // before the reread.
        m_connections.push_back(connect(model, &AppModel::sessionChanged, this, [this] {
            watchSession();
            readAppModel();
        }));
        // If the app model is destroyed, the sidebar detaches through the same path as setting it
        // to null.
        m_connections.push_back(connect(model, &QObject::destroyed, this, [this] { setAppModel(nullptr); }));
        if (model->defaults()) {
            // A missing stored value counts as false, and compactChanged fires only when the
            // stored value differs from the current one.
            bool stored = model->defaults()->boolean(compactKey).value_or(false);
            if (assignChanged(m_compact, stored))
                emit compactChanged();
        }
        watchSession();
        readAppModel();
    }
    // Both signals fire even when the model becomes null, because the source of the query has
    // changed.
    emit appModelChanged();
    emit queryChanged();
}

AppModel* SidebarModel::appModel() const
{
    return m_appModel.data();
}

QObject* SidebarModel::appModelObject() const
{
    return m_appModel.data();
}

void SidebarModel::setAppModelObject(QObject* object)
{
    setAppModel(qobject_cast<AppModel*>(object));
}

// At most one session connection exists, and each call replaces it. Nothing is watched when there
// is no model or no session.
void SidebarModel::watchSession()
{
    disconnect(m_sessionConnection);
    if (m_appModel && m_appModel->session())
        m_sessionConnection = connect(m_appModel->session(), &SessionViewModel::isRunningChanged, this, [this] { readAppModel(); });
}

// While the call runs, rereads raised by app-model signals are only recorded in m_stale. If the
// call makes the model emit three signals, the rows are rebuilt once afterwards instead of three
// times.
template<typename Call>
void SidebarModel::batched(Call call)
{
    m_batching = true;
    m_stale = false;
    call();
    m_batching = false;
    if (m_stale)
        readAppModel();
}

void SidebarModel::readAppModel()
{
    if (!m_appModel)
        return;
    // A reread requested during a batch is deferred and marked stale.
    if (m_batching) {
        m_stale = true;
        return;
    }
    const AppModel& model = *m_appModel;
    // The sections and blocks are read in place (see `sections()`), never
    // copied: a keystroke that lists every session would copy them all.
    m_state.currentSessionID = model.currentSessionID();
    m_state.project = model.project();
    m_state.pinned = model.pinnedSessions();
    m_state.unread = model.unreadSessions();
    m_state.archived = model.archivedSessions();
    // The model's detached map contributes only its keys; the values are not kept.
    m_state.detached.clear();
    for (const auto& [id, detached] : model.detached())
        m_state.detached.insert(id);
    m_state.branches = model.sessionBranches();
    m_state.allSections = model.sections();
    m_state.scratchDirectory = model.scratchDirectory();
    // With no session, running is false.
    m_state.running = model.session() && model.session()->isRunning();
    m_state.error = model.sessionListError();
    refresh();
}

void SidebarModel::refresh()
{
    // Rebuilds the full row list from the current sections, groups, state and cache, then hands it
    // to the list model.
    m_rows->apply(SidebarRows::build(sections(), groups(), m_state, m_cache));
}

const std::vector<SectionGroup>& SidebarModel::sections() const
{
    // With an app model, the model's vectors are read in place; otherwise the preview copies in
    // m_state are used. The returned reference is only as long-lived as its source.
    return m_appModel ? m_appModel->sidebarSections() : m_state.sections;
}

const std::vector<ProjectGroup>& SidebarModel::groups() const
{
    return m_appModel ? m_appModel->sidebarGroups() : m_state.groups;
}

std::string SidebarModel::query() const
{
    return m_appModel ? m_appModel->sidebarQuery() : m_previewQuery;
}

void SidebarModel::setQuery(std::string query)
{
    // With an app model the query lives there, and queryChanged arrives through the
    // sidebarQueryChanged connection. Batching limits the signals from setting it to one reread.
    if (m_appModel)
        return batched([&] { m_appModel->setSidebarQuery(std::move(query)); });
    // In preview mode the query is kept locally, and the signal fires only on an actual change.
    if (assignChanged(m_previewQuery, std::move(query)))
        emit queryChanged();
}

QString SidebarModel::queryText() const
{
    return QString::fromStdString(query());
}

void SidebarModel::setQueryText(const QString& text)
{
    setQuery(text.toStdString());
}

void SidebarModel::setCompact(bool compact)
{
    if (!assignChanged(m_compact, compact))
        return;
    // The value is persisted only when the app model has defaults; in preview it stays in memory.
    if (m_appModel && m_appModel->defaults())
        m_appModel->defaults()->set(compactKey, JSONValue(compact));
    emit compactChanged();
}

QString SidebarModel::selectionText() const
{
    auto count = m_ui->selected().size();
    // Exactly one uses the singular text; zero and every other count use the plural.
    return count == 1 ? QStringLiteral("1 selecionada") : QString::number(count) + QStringLiteral(" selecionadas");
}

// MARK: - Rows and blocks

const SidebarRow* SidebarModel::row(const std::string& key) const
{
    int index = m_rows->indexOf(QString::fromStdString(key));
    // A negative index means no row has that key, so nullptr is returned.
    return index < 0 ? nullptr : &m_rows->at(static_cast<std::size_t>(index));
}

const ProjectGroup* SidebarModel::projectGroup(const std::string& key) const
{
    for (const auto& group : groups()) {
        // Project keys are "project:" plus the standardised path, so a key matches only if it was
        // built with the same standardisation.
        if ("project:" + ProjectPath::standardised(group.project) == key)
            return &group;
    }
    return nullptr;
}

const SectionGroup* SidebarModel::sectionGroup(const std::string& key) const
{
    for (const auto& group : sections()) {
        // Section keys are "section:" plus the section id.
        if ("section:" + group.section.id == key)
            return &group;
    }
    return nullptr;
}

SidebarModel::Entry SidebarModel::entryOf(const SidebarRow& row) const
{
    return Entry::make(row.sessionID, row.project);
}

void SidebarModel::activateRow(const QString& key, bool commandHeld)
{
    const SidebarRow* found = row(key.toStdString());
    // Only session rows respond; header and other row kinds are ignored.
    if (!found || found->kind != SidebarRow::Kind::session)
        return;
    // A click with command held toggles the row in the selection and does not open it.
    if (commandHeld)
        return m_ui->toggleSelected(entryOf(*found));
    // The id and project are copied out of the row, because `found` points into the list model's
    // storage.
    auto id = found->sessionID;
    auto project = found->project;
    m_ui->setSelected({});
    if (m_appModel)
        m_appModel->openSession(id, project);
}

void SidebarModel::toggleBlock(const QString& key)
{
    auto text = key.toStdString();
    if (!m_appModel)
        return;
    // A project key is tried before a section key. The path or id is captured by value, because
    // toggling can rebuild the groups that `group` points into.
    if (const auto* group = projectGroup(text))
        return batched([&, project = Path(group->project)] { m_appModel->toggleCollapsed(project); });
    if (const auto* group = sectionGroup(text))
        batched([&, id = group->section.id] { m_appModel->toggleCollapsedSection(id); });
}

void SidebarModel::showMore(const QString& key)
{
    const auto* group = projectGroup(key.toStdString());
    if (group && m_appModel)
        m_appModel->showAllSessions(Path(group->project));
}

void SidebarModel::toggleArchived(const QString& key)
{
    // The archived toggle is purely local sidebar state, so it also works in preview mode.
    const auto* group = projectGroup(key.toStdString());
    if (!group)
        return;
    auto path = ProjectPath::standardised(group->project);
    // If erase removed nothing, the project was not showing its archived sessions, so it is added;
    // the call flips membership. Paths are standardised to match the keys setPreview stores.
    if (m_state.showingArchived.erase(path) == 0)
        m_state.showingArchived.insert(path);
    refresh();
}

void SidebarModel::newSessionInBlock(const QString& key)
{
    const auto* group = projectGroup(key.toStdString());
    if (!group || !m_appModel)
        return;
    // A workspace group opens the workspace instead of a project path.
    if (group->isWorkspace)
        return m_appModel->openWorkspace();
    m_appModel->openProject(Path(group->project));
}

QString SidebarModel::when(double modified) const
{
    // `modified` is in seconds since the reference date. It is formatted relative to m_clock, so a
    // preview's fixed "now" gives stable text.
    return QString::fromStdString(SessionRowTime::when(Date::fromSecondsSinceReferenceDate(modified), m_clock()));
}

bool SidebarModel::isSelected(const QString& sessionID) const
{
    return m_ui->isSelected(sessionID);
}

// MARK: - Header, tools block and folder picker

void SidebarModel::newSession()
{
    if (m_appModel)
        m_appModel->newSession();
}

void SidebarModel::openCustomize()
{
    if (m_appModel)
        m_appModel->openCustomize();
}

void SidebarModel::openFolder(const QString& folder)
{
    // An empty folder string is ignored.
    if (m_appModel && !folder.isEmpty())
        m_appModel->openProject(Path(folder.toStdString()));
}

void SidebarModel::askNewSection()
{
    // The name is cleared before the dialog opens, so earlier text does not reappear. NewSection
    // {} carries a default entry.
    m_ui->setSectionName({});
    m_ui->setNaming(SidebarUI::NewSection {});
}

void SidebarModel::escape()
{
    m_ui->setSelected({});
}

// MARK: - Dialogs

void SidebarModel::confirmRename()
{
    auto target = m_ui->renaming();
    if (!target)
        return;
    // Without an app model, the dialog just closes.
    if (!m_appModel)
        return m_ui->setRenaming(std::nullopt);
    // The dialog stays open until the app model calls back. The guarded pointer covers a UI
    // destroyed before that happens.
    QPointer<SidebarUI> ui(m_ui);
    m_appModel->renameSession(target->summary.id, target->project, m_ui->newTitle(), [ui] {
        if (ui)
            ui->setRenaming(std::nullopt);
    });
}

void SidebarModel::confirmNaming()
{
    auto naming = m_ui->naming();
    if (!naming)
        return;
    if (m_appModel) {
        // `naming` holds either RenameSection or NewSection; anything that is not a rename creates
        // a section with the NewSection's entry.
        if (const auto* rename = std::get_if<SidebarUI::RenameSection>(&*naming))
            m_appModel->renameSection(rename->id, m_ui->sectionName());
        else
            m_appModel->createSection(m_ui->sectionName(), std::get<SidebarUI::NewSection>(*naming).entry);
    }
    // The dialog closes right away, whether or not a model handled it.
    m_ui->setNaming(std::nullopt);
}

// MARK: - Selection bar and the delete confirmation

void SidebarModel::archiveSelection()
{
    std::vector<std::string> ids;
    // The ids come from the selection map's keys. An empty selection returns before any toast is
    // shown.
    for (const auto& [id, entry] : m_ui->selected())
        ids.push_back(id);
    if (ids.empty())
        return;
    if (m_appModel)
        m_appModel->setArchived(ids, true);
    m_ui->setSelected({});
    // The toast appears even without an app model, after the selection is cleared.
    toast(ids.size() == 1 ? std::string("Sessão arquivada") : std::to_string(ids.size()) + " sessões arquivadas", "archivebox");
}

void SidebarModel::deleteSelection()
{
    std::vector<Entry> entries;
    for (const auto& [id, entry] : m_ui->selected())
        entries.push_back(entry);
    if (entries.empty())
        return;
    // The title must be set before the entries, because setDeleting raises the signal that makes
    // askToDelete read the title.
    m_ui->setDeletingTitle(
        "Apagar " + (entries.size() == 1 ? std::string("1 sessão") : std::to_string(entries.size()) + " sessões") + "?");
    m_ui->setDeleting(std::move(entries));
}

void SidebarModel::askToDelete()
{
    auto entries = m_ui->deleting();
    if (entries.empty())
        return;
    auto title = m_ui->deletingTitle();
    // Emptied at once, so the same sessions can be asked about again.
    m_ui->setDeleting({});
    std::string message = entries.size() == 1
        ? std::string("A conversa e os pontos de restauração dela são apagados deste computador. Não dá para desfazer.")
        : "As " + std::to_string(entries.size())
            + " conversas e os pontos de restauração delas são apagados deste computador. Não dá para desfazer.";
    QPointer<SidebarModel> self(this);
    // The captured guard skips the deletion if the sidebar is gone when the user confirms.
    m_overlays->confirm(title, message, "Apagar", true, [self, entries = std::move(entries)]() mutable {
        if (self)
            self->deleteConfirmed(std::move(entries));
    });
}

void SidebarModel::deleteConfirmed(std::vector<Entry> entries)
{
    // Without an app model, nothing is deleted and no toast is shown.
    if (!m_appModel)
        return;
    // The callback can run after this call returns, so it captures guarded pointers, the overlays
    // pointer and a copy of the entries instead of `this`.
    QPointer<AppModel> model(m_appModel);
    QPointer<SidebarUI> ui(m_ui);
    ZROverlays* overlays = m_overlays;
    m_appModel->deleteSessions(entries, [model, ui, overlays, entries] {
        if (!model)
            return;
        // A deletion that failed leaves its session listed (the model
        // refreshes a project's list only after a success).
        std::vector<std::string> deleted;
        std::size_t failed = 0;
        for (const auto& entry : entries) {
            // The outcome is judged by rereading each project's list afterwards. For example, with
            // three entries and one still listed, deleted has two ids and failed is 1.
            auto listed = model->sessions(entry.project());
            bool still = std::find_if(listed.begin(), listed.end(), [&](const Entry& e) { return e.id == entry.id; })
                != listed.end();
            if (still)
                ++failed;
            else
                deleted.push_back(entry.id);
        }
        // Only ids that were really deleted leave the selection, so failed sessions stay selected
        // and can be tried again.
        if (ui) {
            auto selected = ui->selected();
            for (const auto& id : deleted)
                selected.erase(id);
            ui->setSelected(std::move(selected));
        }
        // The trash icon is used only when nothing failed; otherwise a warning icon is shown.
        overlays->show(deletionToast(deleted.size(), failed), failed == 0 ? "trash" : "exclamationmark.triangle");
    });
}

// There are three message shapes: all succeeded, all failed, or mixed. For deleted 2 and failed 1,
// the text is "2 sessões apagadas; 1 sessão não foi apagada". For 0 and 0, the first branch gives
// "0 sessões apagadas".
std::string SidebarModel::deletionToast(std::size_t deleted, std::size_t failed)
{
    auto sessions = [](std::size_t count, std::string_view one, std::string_view many) {
        return count == 1 ? "1 sessão " + std::string(one) : std::to_string(count) + " sessões " + std::string(many);
    };
    if (failed == 0)
        return deleted == 1 ? "Sessão apagada" : std::to_string(deleted) + " sessões apagadas";
    if (deleted == 0)
        return failed == 1 ? "Não deu para apagar a sessão" : "Não deu para apagar as " + std::to_string(failed) + " sessões";
    return sessions(deleted, "apagada", "apagadas") + "; " + sessions(failed, "não foi apagada", "não foram apagadas");
}

void SidebarModel::toast(const std::string& text, const std::string& icon)
{
    m_overlays->show(text, icon);
}

// MARK: - Preview

namespace {

// The preview helpers read QVariant values; a missing key gives an empty string, zero or an empty
// list.
std::string textOf(const QVariant& value)
{
    return value.toString().toStdString();
}

// Duplicate ids collapse into one entry of the set.
std::set<std::string> setOf(const QVariant& value)
{
    std::set<std::string> result;
    for (const auto& element : value.toList())
        result.insert(textOf(element));
    return result;
}

SessionSummary summaryOf(const QVariantMap& map)
{
    SessionSummary summary;
    summary.id = textOf(map.value("id"));
    summary.title = textOf(map.value("title"));
    summary.messageCount = map.value("messages").toLongLong();
    summary.modified = Date::fromSecondsSinceReferenceDate(map.value("modified").toDouble());
    return summary;
}

std::vector<SessionSummary> summariesOf(const QVariant& value)
{
    std::vector<SessionSummary> result;
    for (const auto& element : value.toList())
        result.push_back(summaryOf(element.toMap()));
    return result;
}

ProjectGroup projectOf(const QVariantMap& map)
{
    ProjectGroup group;
    group.project = textOf(map.value("project"));
    group.isWorkspace = map.value("isWorkspace").toBool();
    // Without a "name", a workspace gets the shared workspace name, and a project gets a display
    // name from its standardised path.
    group.name = map.contains("name") ? textOf(map.value("name"))
                                      : group.isWorkspace ? std::string(SidebarGroups::workspaceName)
                                                          : ProjectPath::displayName(ProjectPath::standardised(group.project));
    group.isCurrent = map.value("isCurrent").toBool();
    group.isCollapsed = map.value("collapsed").toBool();
    group.sessions = summariesOf(map.value("sessions"));
    // A negative hiddenCount is treated as 0.
    group.hiddenCount = static_cast<std::size_t>(std::max(0, map.value("hiddenCount").toInt()));
    // The hidden sessions are trimmed from the end, and the count is clamped to the list size.
    // With 5 sessions and hiddenCount 2, the first 3 are visible; with hiddenCount 9, none are.
    auto shown = group.sessions.size() - std::min(group.hiddenCount, group.sessions.size());
    group.visible.assign(group.sessions.begin(), group.sessions.begin() + static_cast<std::ptrdiff_t>(shown));
    // A collapsed group shows no sessions and reports no hidden count.
    if (group.isCollapsed) {
        group.visible.clear();
        group.hiddenCount = 0;
    }
    if (map.contains("branch"))
        group.branch = textOf(map.value("branch"));
    group.archived = summariesOf(map.value("archived"));
    return group;
}

SectionGroup sectionOf(const QVariantMap& map)
{
    SectionGroup group;
    group.section.id = textOf(map.value("id"));
    group.section.name = textOf(map.value("name"));
    group.isCollapsed = map.value("collapsed").toBool();
    for (const auto& element : map.value("rows").toList()) {
        auto row = element.toMap();
        // Each row becomes both a section membership entry (id and project) and a display entry
        // with its summary.
        SectionGroup::Row entry { summaryOf(row), std::filesystem::path(textOf(row.value("project"))) };
        group.section.sessions.push_back(SidebarSection::Entry::make(entry.summary.id, entry.project));
        group.entries.push_back(entry);
    }
    // A collapsed section keeps its entries but shows none.
    if (!group.isCollapsed)
        group.visible = group.entries;
    return group;
}

} // namespace

// A prepared sidebar for fixtures and view tests: {"project",
// "currentSessionID", "running", "error", "query", "compact", "now",
// "pinned", "unread", "detached" (id lists), "branches" {id: branch},
// "sections": [{"id", "name", "collapsed", "rows": [{"id", "title",
// "modified", "project"}]}], "groups": [{"project", "name", "isWorkspace",
// "isCurrent", "collapsed", "branch", "hiddenCount", "sessions",
// "archived"}], "showingArchived" (project paths), "selected": [{"id",
// "path"}], "renaming": {"id", "title", "project"}, "naming": {"kind",
// "id"}, "sectionName", "menu": {"key", "x", "y"}}.
void SidebarModel::setPreview(const QVariantMap& preview)
{
    // A fresh state replaces m_state entirely, so keys left out of a later preview clear what an
    // earlier one set. With an app model attached, readAppModel overwrites this state on its next
    // reread.
    m_preview = preview;
    SidebarState state;
    if (preview.contains("project"))
        state.project = Path(textOf(preview.value("project")));
    if (preview.contains("currentSessionID"))
        state.currentSessionID = textOf(preview.value("currentSessionID"));
    state.running = preview.value("running").toBool();
    if (preview.contains("error"))
        state.error = textOf(preview.value("error"));
    state.pinned = setOf(preview.value("pinned"));
    state.unread = setOf(preview.value("unread"));
    state.detached = setOf(preview.value("detached"));
    for (const auto& [id, branch] : preview.value("branches").toMap().toStdMap())
        state.branches[id.toStdString()] = textOf(branch);
    for (const auto& element : preview.value("sections").toList()) {
        state.sections.push_back(sectionOf(element.toMap()));
        // allSections mirrors each preview section's definition.
        state.allSections.push_back(state.sections.back().section);
    }
    for (const auto& element : preview.value("groups").toList()) {
        state.groups.push_back(projectOf(element.toMap()));
        // The archived set is derived from the ids in every group's archived list.
        for (const auto& summary : state.groups.back().archived)
            state.archived.insert(summary.id);
    }
    for (const auto& path : setOf(preview.value("showingArchived")))
        state.showingArchived.insert(ProjectPath::standardised(path));
    m_state = std::move(state);
    // Without "now", the previous clock is kept.
    if (preview.contains("now")) {
        auto now = Date::fromSecondsSinceReferenceDate(preview.value("now").toDouble());
        m_clock = [now] { return now; };
    }
    setQuery(textOf(preview.value("query")));
    setCompact(preview.value("compact").toBool());
    // setQuery and setCompact do not rebuild rows, so the refresh runs once after all the state is
    // in place.
    refresh();

    // The selection is keyed by id, and each Entry pairs the id with its "path".
    std::map<std::string, Entry> selected;
    for (const auto& element : preview.value("selected").toList()) {
        auto map = element.toMap();
        selected.emplace(textOf(map.value("id")), Entry(textOf(map.value("id")), textOf(map.value("path"))));
    }
    m_ui->setSelected(std::move(selected));
    if (preview.contains("renaming")) {
        auto map = preview.value("renaming").toMap();
        m_ui->setNewTitle(textOf(map.value("title")));
        m_ui->setRenaming(SidebarUI::SessionTarget { summaryOf(map), Path(textOf(map.value("project"))) });
    }
    if (preview.contains("naming")) {
        auto map = preview.value("naming").toMap();
        // sectionName is read from the top level of the preview, not from inside "naming". Any
        // kind other than "renameSection" opens the new-section dialog.
        m_ui->setSectionName(textOf(preview.value("sectionName")));
        if (textOf(map.value("kind")) == "renameSection")
            m_ui->setNaming(SidebarUI::RenameSection { textOf(map.value("id")) });
        else
            m_ui->setNaming(SidebarUI::NewSection {});
    }
    if (preview.contains("menu")) {
        auto map = preview.value("menu").toMap();
        // The menu opens for the given row key at x, y, with an empty last argument.
        showMenu(map.value("key").toString(), map.value("x").toDouble(), map.value("y").toDouble(), {});
    }
    emit previewChanged();
}

} // namespace zephra
