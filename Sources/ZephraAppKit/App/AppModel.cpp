/*
 * Implements the AppModel operations other than starting sessions: launch, opening a project or
 * the scratch workspace, the Claude skills offer, the sidebar's stored marks, user sections,
 * project order, recent projects, closing every terminal, the observed setters and the QML
 * getters. Each mark change updates its member, writes it to the preferences store under one of
 * the keys below, and calls rebuildSidebar, which derives both sidebar lists from all of that
 * state. Disk and git work goes through offThread, so results come back on the GUI thread. Chained
 * operations pass their done callback along until the last step runs it.
 */
#include "ZephraAppKit/App/AppModel.h"

#include "ZephraAppKit/Account/ProviderSettingsStore.h"
#include "ZephraAppKit/App/AppModelWork.h"
#include "ZephraAppKit/App/ProjectPath.h"
#include "ZephraAppKit/App/TrustedFolders.h"
#include "ZephraAppKit/Inspector/GitHead.h"
#include "ZephraAppKit/Session/SessionViewModel.h"
#include "ZephraAppKit/Support/NameCollator.h"
#include "ZephraAppKit/Support/ObservedValue.h"
#include "ZephraAppKit/Terminal/TerminalTabs.h"
#include "ZephraCodeKit/Settings/AppLocations.h"
#include "ZephraCodeKit/Settings/PreferencesStore.h"
#include "ZephraCodeKit/Settings/UserSettingsFile.h"
#include "ZephraCodeKit/Skills/ClaudePluginSources.h"
#include "ZephraModelKit/Support/Base64.h"
#include "ZephraModelKit/Support/Text.h"
#include "ZephraModelKit/Support/UUID.h"

#include <QCollator>
#include <QLocale>

#include <algorithm>

namespace zephra {

namespace fs = std::filesystem;

namespace {

// Keys in the preferences store; restoreState reads each one back, so changing a key here stops it
// finding values saved under the old one.
constexpr std::string_view lastProjectKey = "lastProject";
constexpr std::string_view recentProjectsKey = "recentProjects";
constexpr std::string_view collapsedProjectsKey = "collapsedProjects";
constexpr std::string_view pinnedSessionsKey = "pinnedSessions";
constexpr std::string_view sessionBranchesKey = "sessionBranches";
constexpr std::string_view archivedSessionsKey = "archivedSessions";
constexpr std::string_view unreadSessionsKey = "unreadSessions";
constexpr std::string_view sidebarSectionsKey = "sidebarSections";
constexpr std::string_view projectOrderKey = "projectOrder";

// Passes the byte count, so a string with a zero byte converts whole instead of stopping there.
QString qtText(const std::string& text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// No value gives a null QString, the text the properties report when nothing is set.
QString qtText(const std::optional<std::string>& text)
{
    return text ? qtText(*text) : QString();
}

// Stored paths back to paths; a malformed stored form is dropped.
std::vector<std::string> readPaths(const PreferencesStore& defaults, std::string_view key)
{
    std::vector<std::string> paths;
    // An absent list reads as no paths; entries ProjectPath::fromStored rejects are skipped, so
    // one bad entry does not lose the rest.
    for (const auto& stored : defaults.strings(key).value_or(std::vector<std::string> {})) {
        if (auto path = ProjectPath::fromStored(stored))
            paths.push_back(std::move(*path));
    }
    return paths;
}

// Reads a list as a set: with paths the entries are decoded like readPaths, otherwise kept as
// stored; duplicates collapse into one.
std::set<std::string> readSet(const PreferencesStore& defaults, std::string_view key, bool paths)
{
    if (paths) {
        auto list = readPaths(defaults, key);
        return { list.begin(), list.end() };
    }
    auto list = defaults.strings(key).value_or(std::vector<std::string> {});
    return { list.begin(), list.end() };
}

// Writes paths in their stored form, keeping their order; readPaths turns the array back.
JSONValue pathArray(const std::vector<std::string>& paths)
{
    JSONValue::Array array;
    array.reserve(paths.size());
    for (const auto& path : paths)
        array.emplace_back(ProjectPath::stored(path));
    return JSONValue(std::move(array));
}

} // namespace

// Computed on the first call and cached for the process, so every later call returns that same
// path.
AppModel::Path AppModel::defaultScratchDirectory()
{
    static const Path folder = AppLocations::current().supportDirectory / "Workspace";
    return folder;
}

// Takes every dependency by move; m_scope's TaskScope is built in the initialiser list, so it
// exists before restoreState or any offThread call.
AppModel::AppModel(Dependencies dependencies, QObject* parent)
    : QObject(parent)
    , m_settingsStore(std::move(dependencies.settings))
    , m_trust(std::move(dependencies.trust))
    , m_factory(std::move(dependencies.factory))
    , m_defaults(std::move(dependencies.defaults))
    , m_scratchDirectory(std::move(dependencies.scratchDirectory))
    , m_catalog(std::move(dependencies.catalog))
    , m_zephraAccess(std::move(dependencies.zephraAccess))
    , m_requiresAccount(dependencies.requiresAccount)
    , m_home(std::move(dependencies.home))
    , m_support(std::move(dependencies.support))
    , m_shell(std::move(dependencies.shell))
    , m_scope(std::make_unique<TaskScope>())
{
    // Marks and sections must be loaded before the first rebuild, since rebuildSidebar reads them
    // and views may read the groups as soon as the model exists.
    restoreState();
    rebuildSidebar();
}

// Because this runs in the body, the workers end while the QObject base and every member are still
// intact.
AppModel::~AppModel()
{
    // Workers first: none may post to a half-destroyed model.
    m_scope.reset();
}

// Fills the sidebar state from the preferences store; a missing or malformed value falls back to
// empty, so a fresh store and a damaged one both start with no marks.
void AppModel::restoreState()
{
    for (auto& path : readPaths(*m_defaults, recentProjectsKey))
        m_recentProjects.emplace_back(std::move(path));
    m_collapsedProjects = readSet(*m_defaults, collapsedProjectsKey, true);
    m_pinnedSessions = readSet(*m_defaults, pinnedSessionsKey, false);
    // A single non-string value clears the branches read so far and stops reading, so a damaged
    // object yields no branches rather than some of them.
    if (auto branches = m_defaults->object(sessionBranchesKey)) {
        for (const auto& [id, value] : *branches) {
            auto text = value.stringValue();
            if (!text) {
                m_sessionBranches.clear();
                break;
            }
            m_sessionBranches.emplace(id, std::move(*text));
        }
    }
    m_archivedSessions = readSet(*m_defaults, archivedSessionsKey, false);
    m_unreadSessions = readSet(*m_defaults, unreadSessionsKey, false);
    // Sections are stored as base64 of SidebarSection::encode's output; a failed decode at either
    // step leaves no sections.
    auto data = m_defaults->string(sidebarSectionsKey);
    auto json = data ? base64::decode(*data) : std::nullopt;
    m_sections = (json ? SidebarSection::decode(*json) : std::nullopt).value_or(std::vector<SidebarSection> {});
    // The saved order holds standardised paths, as moveProject and sortProjectsByName write them.
    m_projectOrder = readPaths(*m_defaults, projectOrderKey);
}

// MARK: - Launch and projects

void AppModel::launch(Done done)
{
    // Reopens the last project only if it is still trusted and still a directory; otherwise the
    // scratch workspace opens. The Claude skills offer is computed after that, and done runs last.
    auto last = m_defaults->string(lastProjectKey);
    auto lastPath = last ? ProjectPath::fromStored(*last) : std::nullopt;
    std::optional<Path> folder;
    if (lastPath && isTrustedFolder(*lastPath))
        folder = Path(*lastPath);
    // The directory test touches the disk, so it runs on a worker; the error_code overload turns a
    // missing or unreadable folder into false instead of an exception.
    offThread(
        [folder](std::stop_token) -> std::optional<Path> {
            std::error_code error;
            if (folder && fs::is_directory(*folder, error))
                return folder;
            return std::nullopt;
        },
        [this, done = std::move(done)](std::optional<Path> folder) mutable {
            // Counts the Claude plugin sources awaiting a choice for the open project, or for the
            // scratch folder when none is open, and publishes that count before done runs.
            auto offer = [this, done = std::move(done)]() mutable {
                auto project = m_project.value_or(m_scratchDirectory);
                offThread([home = m_home, project](std::stop_token) { return ClaudePluginSources::awaitingChoice(home, project); },
                    [this, done = std::move(done)](std::optional<std::size_t> count) {
                        setClaudeSkillsOffer(count);
                        if (done)
                            done();
                    });
            };
            // An empty m_project after openProject means that step opened none, so the workspace
            // is opened instead; when a project did open, only the offer runs.
            auto workspace = [this, offer = std::move(offer)]() mutable {
                if (m_project)
                    offer();
                else
                    openWorkspace(std::move(offer));
            };
            // No usable last project: go straight to the workspace.
            if (folder)
                openProject(*folder, std::move(workspace));
            else
                workspace();
        });
}

void AppModel::openProject(const Path& folder, Done done)
{
    // When mayInterrupt refuses, done still runs so the caller's chain goes on; the retry closure
    // reruns openProject with whatever done it is given.
    if (!mayInterrupt([this, folder](Done retried) { openProject(folder, std::move(retried)); })) {
        if (done)
            done();
        return;
    }
    // Trusted: any earlier trust question is withdrawn and the session starts as trusted.
    if (isTrustedFolder(folder)) {
        setPendingTrust(std::nullopt);
        m_sessionTrust = true;
        startSession(folder, std::nullopt, std::move(done));
        return;
    }
    // Untrusted: nothing starts; the folder becomes the pending trust question and done runs at
    // once.
    setPendingTrust(folder);
    if (done)
        done();
}

void AppModel::openWorkspace(Done done)
{
    // Same refusal rule as openProject.
    if (!mayInterrupt([this](Done retried) { openWorkspace(std::move(retried)); })) {
        if (done)
            done();
        return;
    }
    // Creating the scratch folder touches the disk; a failure is ignored and the session start
    // goes ahead regardless.
    offThread(
        [folder = m_scratchDirectory](std::stop_token) {
            std::error_code ignored;
            fs::create_directories(folder, ignored);
            return true;
        },
        [this, done = std::move(done)](bool) mutable {
            // The scratch folder is treated as trusted without consulting TrustedFolders.
            setPendingTrust(std::nullopt);
            m_sessionTrust = true;
            startSession(m_scratchDirectory, std::nullopt, std::move(done));
        });
}

void AppModel::answerClaudeSkills(bool accept, Done done)
{
    // The settings file is written on a worker; an exception becomes its message, so nothing
    // throws across threads.
    offThread(
        [accept, home = m_home](std::stop_token) -> std::optional<std::string> {
            try {
                UserSettingsFile::set(ClaudePluginSources::settingKey, JSONValue(accept), home);
                return std::nullopt;
            } catch (const std::exception& failure) {
                return std::string(failure.what());
            }
        },
        [this, accept, done = std::move(done)](std::optional<std::string> failure) mutable {
            // On failure the offer stays up with the error beside it.
            if (failure) {
                setClaudeSkillsError(std::move(failure));
                if (done)
                    done();
                return;
            }
            // Success withdraws the offer and any earlier error.
            setClaudeSkillsOffer(std::nullopt);
            setClaudeSkillsError(std::nullopt);
            auto* session = m_session.get();
            // A new session replaces the current one only on acceptance and only when it has no
            // items, is not running and has no pending approval, so no conversation or question is
            // discarded; with no session nothing starts.
            if (accept && session && session->items().empty() && !session->isRunning() && !session->pendingApproval()) {
                newSession(std::move(done));
                return;
            }
            if (done)
                done();
        });
}

void AppModel::openSettings(SettingsPane pane)
{
    setSettingsPane(pane);
}

// The customize entry is the settings window on its skills pane.
void AppModel::openCustomize()
{
    setSettingsPane(SettingsPane::skills);
}

void AppModel::closeSettings()
{
    setSettingsPane(std::nullopt);
}

void AppModel::setSidebarQuery(std::string query)
{
    // The rebuild runs even when the query did not change.
    if (assignChanged(m_sidebarQuery, std::move(query)))
        emit sidebarQueryChanged();
    rebuildSidebar();
}

// MARK: - Sidebar rebuild and stored marks

void AppModel::rebuildSidebar()
{
    // Ids of sessions filed in any user section, handed to the group builder as elsewhere.
    std::set<std::string> elsewhere;
    for (const auto& section : m_sections) {
        for (const auto& entry : section.sessions)
            elsewhere.insert(entry.id);
    }
    // Several inputs are pointers into members; they are only read during the build call below.
    SidebarGroups::Input input;
    input.workspace = m_scratchDirectory;
    input.projects = m_recentProjects;
    input.current = m_project;
    input.sessions = &m_sessionsByPath;
    input.query = m_sidebarQuery;
    input.collapsed = &m_collapsedProjects;
    input.showAll = &m_showingAll;
    input.limit = SidebarGroups::defaultLimit;
    input.pinned = &m_pinnedSessions;
    // Looked up by the standardised form of the folder.
    input.branch = [this](const Path& folder) -> std::optional<std::string> {
        auto found = m_branchesByPath.find(ProjectPath::standardised(folder));
        return found == m_branchesByPath.end() ? std::nullopt : std::optional(found->second);
    };
    input.archived = &m_archivedSessions;
    input.elsewhere = &elsewhere;
    input.order = m_projectOrder;
    input.folded = &m_foldedTexts;
    auto groups = SidebarGroups::build(input);
    // Notifies only when the rebuilt groups differ from the current ones.
    if (assignChanged(m_sidebarGroups, std::move(groups)))
        emit sidebarGroupsChanged();
    // User sections are built from the same sessions, query, collapse marks and archive marks.
    auto sections = SidebarSections::build(
        m_sections, m_sessionsByPath, m_sidebarQuery, m_collapsedProjects, m_archivedSessions, &m_foldedTexts);
    if (assignChanged(m_sidebarSections, std::move(sections)))
        emit sidebarSectionsChanged();
}

// A set is stored as an array sorted by code point on its composed text, so
// the stored value does not depend on insertion order.
void AppModel::saveSet(std::string_view key, const std::set<std::string>& values, bool paths)
{
    // Each value is paired with its sort key, the NFC form of its stored text, so composed and
    // decomposed spellings of one name sort together; pairs with equal keys fall back to the
    // stored form.
    std::vector<std::pair<std::string, std::string>> keyed;
    keyed.reserve(values.size());
    for (const auto& value : values) {
        auto stored = paths ? ProjectPath::stored(value) : value;
        // NFC is applied only to valid UTF-8; other bytes sort as they are.
        auto order = utf8::isValid(stored) ? text::nfc(stored) : stored;
        keyed.emplace_back(std::move(order), std::move(stored));
    }
    std::sort(keyed.begin(), keyed.end());
    JSONValue::Array array;
    array.reserve(keyed.size());
    for (auto& [order, stored] : keyed)
        array.emplace_back(std::move(stored));
    // Every save rebuilds the sidebar, so callers need not.
    m_defaults->set(key, JSONValue(std::move(array)));
    rebuildSidebar();
}

void AppModel::saveSections()
{
    // Mirror of restoreState: encoded sections, then base64, stored as a string. sectionsChanged
    // fires on every save, changed or not.
    m_defaults->set(sidebarSectionsKey, JSONValue(base64::encode(SidebarSection::encode(m_sections))));
    emit sectionsChanged();
    rebuildSidebar();
}

void AppModel::togglePinned(const std::string& id)
{
    // erase returns 0 when the id was absent, which is the case that inserts it.
    if (!m_pinnedSessions.erase(id))
        m_pinnedSessions.insert(id);
    emit pinnedSessionsChanged();
    saveSet(pinnedSessionsKey, m_pinnedSessions, false);
}

void AppModel::setArchived(const std::vector<std::string>& ids, bool archived)
{
    // A copy taken before the changes lets archivedSessionsChanged fire only when the set really
    // changed; the save happens either way.
    auto before = m_archivedSessions;
    for (const auto& id : ids) {
        if (archived)
            m_archivedSessions.insert(id);
        else
            m_archivedSessions.erase(id);
    }
    if (before != m_archivedSessions)
        emit archivedSessionsChanged();
    saveSet(archivedSessionsKey, m_archivedSessions, false);
}

void AppModel::archiveAll(const Path& project)
{
    std::vector<std::string> ids;
    // Only the sessions currently loaded for that project are archived.
    for (const auto& entry : sessions(project))
        ids.push_back(entry.id);
    setArchived(ids, true);
}

void AppModel::setUnread(const std::string& id, bool unread)
{
    // Already in the wanted state: no signal and no write.
    if (m_unreadSessions.contains(id) == unread)
        return;
    if (unread)
        m_unreadSessions.insert(id);
    else
        m_unreadSessions.erase(id);
    emit unreadSessionsChanged();
    saveSet(unreadSessionsKey, m_unreadSessions, false);
}

std::optional<std::string> AppModel::branch(const std::string& id) const
{
    auto found = m_sessionBranches.find(id);
    return found == m_sessionBranches.end() ? std::nullopt : std::optional(found->second);
}

void AppModel::rememberBranch(const std::string& id, const Path& project)
{
    // The first branch recorded for a session is kept; later calls do nothing.
    if (m_sessionBranches.contains(id))
        return;
    offThread([project](std::stop_token) { return GitHead::branch(project); },
        [this, id](std::optional<std::string> name) {
            // Checked again because another lookup for the same id may have finished while this
            // one ran; a folder with no branch records nothing.
            if (!name || m_sessionBranches.contains(id))
                return;
            m_sessionBranches.emplace(id, std::move(*name));
            // The whole map is rewritten as one JSON object on each addition.
            JSONObject stored;
            for (const auto& [session, branch] : m_sessionBranches)
                stored.set(session, JSONValue(branch));
            m_defaults->set(sessionBranchesKey, JSONValue(std::move(stored)));
            emit sessionBranchesChanged();
        });
}

void AppModel::toggleCollapsed(const Path& project)
{
    // Working on a copy lets setCollapsedProjects see the difference and notify.
    auto marks = m_collapsedProjects;
    // Project marks use the standardised path, so each folder has one key.
    auto path = ProjectPath::standardised(project);
    if (!marks.erase(path))
        marks.insert(path);
    setCollapsedProjects(std::move(marks));
    saveSet(collapsedProjectsKey, m_collapsedProjects, true);
}

void AppModel::showAllSessions(const Path& project)
{
    // Kept only in memory; not saved.
    m_showingAll.insert(ProjectPath::standardised(project));
    rebuildSidebar();
}

std::vector<SidebarSection::Entry> AppModel::sessions(const Path& project) const
{
    auto path = ProjectPath::standardised(project);
    std::vector<SidebarSection::Entry> entries;
    // A project whose sessions are not loaded yields no entries.
    auto found = m_sessionsByPath.find(path);
    if (found == m_sessionsByPath.end())
        return entries;
    // Each entry carries the standardised path, not the caller's spelling.
    for (const auto& summary : found->second)
        entries.emplace_back(summary.id, path);
    return entries;
}

bool AppModel::isCurrent(const Path& folder) const
{
    // Compares standardised forms; false when no project is open.
    return m_project && ProjectPath::standardised(*m_project) == ProjectPath::standardised(folder);
}

bool AppModel::isScratch(const Path& folder) const
{
    return ProjectPath::standardised(folder) == ProjectPath::standardised(m_scratchDirectory);
}

bool AppModel::isTrustedFolder(const Path& folder) const
{
    return TrustedFolders::isTrusted(*m_defaults, folder);
}

void AppModel::forgetMarks(const std::vector<std::string>& ids)
{
    std::set<std::string> gone(ids.begin(), ids.end());
    auto drop = [&](std::set<std::string>& marks, std::string_view key, void (AppModel::*changed)()) {
        bool any = false;
        for (const auto& id : gone)
            any = marks.erase(id) > 0 || any;
        if (!any)
            return;
        // Calls the given signal through its member pointer, so each set announces only its own
        // change.
        emit(this->*changed)();
        saveSet(key, marks, false);
    };
    drop(m_pinnedSessions, pinnedSessionsKey, &AppModel::pinnedSessionsChanged);
    drop(m_archivedSessions, archivedSessionsKey, &AppModel::archivedSessionsChanged);
    drop(m_unreadSessions, unreadSessionsKey, &AppModel::unreadSessionsChanged);
    bool filed = false;
    // Same rule for user sections: every filed entry of a gone id is dropped, and the sections are
    // saved once if any were.
    for (auto& section : m_sections)
        filed = std::erase_if(section.sessions, [&](const SidebarSection::Entry& entry) { return gone.contains(entry.id); }) > 0 || filed;
    if (filed)
        saveSections();
    // Rebuilt even when nothing changed.
    rebuildSidebar();
}

// MARK: - Sections, project order and recent projects

std::string AppModel::createSection(const std::string& name, const std::optional<SidebarSection::Entry>& entry)
{
    // A name that is blank after trimming gets the default name; the id is a random UUID in lower
    // case.
    std::string trimmed(text::trimmingWhitespaceAndNewlines(name));
    auto id = UUID::random().lowerText();
    m_sections.push_back({ id, trimmed.empty() ? "Nova seção" : trimmed, {} });
    saveSections();
    // Filing the entry saves a second time, after the section exists.
    if (entry)
        move(*entry, id);
    return id;
}

void AppModel::move(const SidebarSection::Entry& entry, const std::string& sectionID)
{
    // Removing the entry from every section first keeps a session filed in at most one; an unknown
    // section id leaves it filed nowhere.
    for (auto& section : m_sections)
        std::erase_if(section.sessions, [&](const SidebarSection::Entry& filed) { return filed.id == entry.id; });
    auto target = std::find_if(m_sections.begin(), m_sections.end(), [&](const SidebarSection& s) { return s.id == sectionID; });
    if (target != m_sections.end())
        target->sessions.push_back(entry);
    saveSections();
}

void AppModel::removeFromSection(const std::string& sessionID)
{
    for (auto& section : m_sections)
        std::erase_if(section.sessions, [&](const SidebarSection::Entry& filed) { return filed.id == sessionID; });
    saveSections();
}

// The id of the first section that lists the session, or none.
std::optional<std::string> AppModel::section(const std::string& sessionID) const
{
    for (const auto& section : m_sections) {
        for (const auto& entry : section.sessions) {
            if (entry.id == sessionID)
                return section.id;
        }
    }
    return std::nullopt;
}

void AppModel::renameSection(const std::string& id, const std::string& name)
{
    std::string trimmed(text::trimmingWhitespaceAndNewlines(name));
    // A blank name is ignored and changes nothing.
    if (trimmed.empty())
        return;
    auto target = std::find_if(m_sections.begin(), m_sections.end(), [&](const SidebarSection& s) { return s.id == id; });
    if (target != m_sections.end())
        target->name = std::move(trimmed);
    // Saved even when no section has this id.
    saveSections();
}

void AppModel::deleteSection(const std::string& id)
{
    // Sessions filed in the deleted section are no longer filed anywhere.
    std::erase_if(m_sections, [&](const SidebarSection& s) { return s.id == id; });
    saveSections();
}

void AppModel::toggleCollapsedSection(const std::string& id)
{
    auto marks = m_collapsedProjects;
    // Section marks share the collapse set with project paths, told apart by this prefix.
    auto key = "section:" + id;
    if (!marks.erase(key))
        marks.insert(key);
    setCollapsedProjects(std::move(marks));
    saveSet(collapsedProjectsKey, m_collapsedProjects, true);
}

void AppModel::setAllCollapsed(bool collapsed)
{
    std::set<std::string> marks;
    // Collapsing marks every known project and every section; expanding clears the set, including
    // marks of projects no longer known.
    if (collapsed) {
        for (const auto& folder : knownProjects())
            marks.insert(ProjectPath::standardised(folder));
        for (const auto& section : m_sections)
            marks.insert(section.collapseKey());
    }
    setCollapsedProjects(std::move(marks));
    saveSet(collapsedProjectsKey, m_collapsedProjects, true);
}

std::vector<std::string> AppModel::orderedProjectPaths() const
{
    std::vector<std::string> paths;
    // The display order as standardised paths, the form the saved order holds.
    for (const auto& folder : SidebarGroups::orderedProjects(m_scratchDirectory, m_recentProjects, m_project, m_projectOrder))
        paths.push_back(ProjectPath::standardised(folder));
    return paths;
}

bool AppModel::canMoveProject(const Path& project, int offset) const
{
    auto paths = orderedProjectPaths();
    auto found = std::find(paths.begin(), paths.end(), ProjectPath::standardised(project));
    if (found == paths.end())
        return false;
    // Example: with four projects, the first with offset -1 gives -1 and the last with +1 gives 4,
    // both refused; the second with +1 gives 2, allowed.
    auto target = (found - paths.begin()) + static_cast<std::ptrdiff_t>(offset);
    return target >= 0 && target < static_cast<std::ptrdiff_t>(paths.size());
}

void AppModel::moveProject(const Path& project, int offset)
{
    if (!canMoveProject(project, offset))
        return;
    auto paths = orderedProjectPaths();
    auto position = std::find(paths.begin(), paths.end(), ProjectPath::standardised(project)) - paths.begin();
    // Swaps the project with the one at the offset; with offset 2 the two trade places and the one
    // between stays put.
    std::swap(paths[static_cast<std::size_t>(position)], paths[static_cast<std::size_t>(position + offset)]);
    // The whole current display order becomes the saved order.
    m_projectOrder = std::move(paths);
    m_defaults->set(projectOrderKey, pathArray(m_projectOrder));
    emit projectOrderChanged();
    rebuildSidebar();
}

void AppModel::sortProjectsByName()
{
    auto paths = orderedProjectPaths();
    // Names compare through the locale collator, and stable_sort keeps projects with equal names
    // in their current order.
    auto collator = nameCollator();
    std::vector<std::pair<QString, std::string>> named;
    for (auto& path : paths)
        named.emplace_back(qtText(ProjectPath::displayName(path)), std::move(path));
    std::stable_sort(named.begin(), named.end(),
        [&](const auto& a, const auto& b) { return collator.compare(a.first, b.first) < 0; });
    std::vector<std::string> order;
    for (auto& [name, path] : named)
        order.push_back(std::move(path));
    if (assignChanged(m_projectOrder, std::move(order)))
        emit projectOrderChanged();
    // Saved and rebuilt even when the order did not change.
    m_defaults->set(projectOrderKey, pathArray(m_projectOrder));
    rebuildSidebar();
}

void AppModel::remember(const Path& project)
{
    auto path = ProjectPath::standardised(project);
    // The scratch folder is never a recent project; opening it clears the last project, so the
    // next launch goes to the workspace.
    if (path == ProjectPath::standardised(m_scratchDirectory)) {
        m_defaults->remove(lastProjectKey);
        return;
    }
    m_defaults->set(lastProjectKey, JSONValue(ProjectPath::stored(path)));
    // Reread from the store, the project moved to the front, the list capped. Example: opening C
    // with [A, B, C] stored gives [C, A, B]; a thirteenth distinct project drops the oldest.
    auto recent = readPaths(*m_defaults, recentProjectsKey);
    std::erase(recent, path);
    recent.insert(recent.begin(), path);
    if (recent.size() > recentLimit)
        recent.resize(recentLimit);
    m_defaults->set(recentProjectsKey, pathArray(recent));
    setRecentProjects({ recent.begin(), recent.end() });
}

std::vector<AppModel::Path> AppModel::knownProjects() const
{
    // Scratch first, then recent projects, the open one, and the projects of filed sessions;
    // duplicates by standardised path keep their first spelling and place.
    std::vector<Path> candidates { m_scratchDirectory };
    candidates.insert(candidates.end(), m_recentProjects.begin(), m_recentProjects.end());
    if (m_project)
        candidates.push_back(*m_project);
    for (const auto& section : m_sections) {
        for (const auto& entry : section.sessions)
            candidates.push_back(entry.project());
    }
    std::set<std::string> seen;
    std::vector<Path> known;
    for (auto& folder : candidates) {
        if (seen.insert(ProjectPath::standardised(folder)).second)
            known.push_back(std::move(folder));
    }
    return known;
}

int AppModel::runningTerminalCommands() const
{
    // The main window's terminal plus each detached window's.
    int count = m_terminal ? m_terminal->runningCommands() : 0;
    for (const auto& [id, entry] : m_detached)
        count += entry.terminal ? entry.terminal->runningCommands() : 0;
    return count;
}

void AppModel::closeAllTerminals(Done done)
{
    // Shared so the count and done outlive this call until the last closeAll callback runs.
    auto terminals = std::make_shared<std::vector<std::shared_ptr<TerminalTabs>>>();
    if (m_terminal)
        terminals->push_back(m_terminal);
    for (const auto& [id, entry] : m_detached) {
        if (entry.terminal)
            terminals->push_back(entry.terminal);
    }
    // No terminals: done runs now, since no callback would.
    if (terminals->empty()) {
        if (done)
            done();
        return;
    }
    // All at once, so quitting waits for one grace before the kills, not one
    // per session.
    auto remaining = std::make_shared<std::size_t>(terminals->size());
    auto finished = std::make_shared<Done>(std::move(done));
    for (const auto& terminal : *terminals) {
        // The callback that brings the count to zero runs done, once.
        terminal->closeAll([remaining, finished] {
            if (--*remaining == 0 && *finished)
                (*finished)();
        });
    }
}

// MARK: - Observed setters

void AppModel::setProject(std::optional<Path> value)
{
    if (assignChanged(m_project, std::move(value)))
        emit projectChanged();
}

void AppModel::setSession(std::shared_ptr<SessionViewModel> value)
{
    if (assignChanged(m_session, std::move(value)))
        emit sessionChanged();
}

void AppModel::setSessionList(std::vector<SessionSummary> value)
{
    if (assignChanged(m_sessionList, std::move(value)))
        emit sessionListChanged();
}

void AppModel::setSessionListError(std::optional<std::string> value)
{
    if (assignChanged(m_sessionListError, std::move(value)))
        emit sessionListErrorChanged();
}

void AppModel::setSettingsPane(std::optional<SettingsPane> value)
{
    if (assignChanged(m_settingsPane, value))
        emit settingsPaneChanged();
}

void AppModel::setPendingTrust(std::optional<Path> value)
{
    if (assignChanged(m_pendingTrust, std::move(value)))
        emit pendingTrustChanged();
}

void AppModel::setClaudeSkillsOffer(std::optional<std::size_t> value)
{
    if (assignChanged(m_claudeSkillsOffer, value))
        emit claudeSkillsOfferChanged();
}

void AppModel::setClaudeSkillsError(std::optional<std::string> value)
{
    if (assignChanged(m_claudeSkillsError, std::move(value)))
        emit claudeSkillsErrorChanged();
}

void AppModel::setStartError(std::optional<std::string> value)
{
    if (assignChanged(m_startError, std::move(value)))
        emit startErrorChanged();
}

void AppModel::setNeedsSetup(bool value)
{
    if (assignChanged(m_needsSetup, value))
        emit needsSetupChanged();
}

void AppModel::setStartupApproval(std::optional<ApprovalRequest> value)
{
    if (assignChanged(m_startupApproval, std::move(value)))
        emit startupApprovalChanged();
}

void AppModel::setDetachingApproval(std::optional<DetachingApproval> value)
{
    if (assignChanged(m_detachingApproval, std::move(value)))
        emit detachingApprovalChanged();
}

void AppModel::setRecentProjects(std::vector<Path> value)
{
    if (assignChanged(m_recentProjects, std::move(value)))
        emit recentProjectsChanged();
}

void AppModel::setSettingsApplyPending(bool value)
{
    if (assignChanged(m_settingsApplyPending, value))
        emit settingsApplyPendingChanged();
}

void AppModel::setCurrentSessionID(std::optional<std::string> value)
{
    if (assignChanged(m_currentSessionID, std::move(value)))
        emit currentSessionIDChanged();
}

void AppModel::setWindowToShow(std::optional<std::string> value)
{
    if (assignChanged(m_windowToShow, std::move(value)))
        emit windowToShowChanged();
}

void AppModel::setCollapsedProjects(std::set<std::string> value)
{
    if (assignChanged(m_collapsedProjects, std::move(value)))
        emit collapsedProjectsChanged();
}

void AppModel::setPermissionModeNotice(std::optional<std::string> value)
{
    if (assignChanged(m_permissionModeNotice, std::move(value)))
        emit permissionModeNoticeChanged();
}

// MARK: - Texts for the views

QString AppModel::projectText() const
{
    // Empty text when no project is open.
    return m_project ? qtText(m_project->string()) : QString();
}

QVariantMap AppModel::sessionTitlesValue() const
{
    // Keyed by session id; with duplicate ids the later summary's title wins.
    QVariantMap titles;
    for (const auto& summary : m_sessionList)
        titles.insert(qtText(summary.id), qtText(summary.title));
    return titles;
}

QObject* AppModel::sessionObject() const
{
    // m_session keeps ownership; QML gets a plain pointer to the published session.
    return m_session.get();
}

QString AppModel::sidebarQueryText() const
{
    return qtText(m_sidebarQuery);
}

void AppModel::setSidebarQueryText(const QString& text)
{
    // toStdString yields UTF-8, the encoding qtText assumes when converting back.
    setSidebarQuery(text.toStdString());
}

QString AppModel::settingsPaneText() const
{
    return m_settingsPane ? qtText(std::string(toText(*m_settingsPane))) : QString();
}

QString AppModel::pendingTrustText() const
{
    return m_pendingTrust ? qtText(m_pendingTrust->string()) : QString();
}

QVariant AppModel::claudeSkillsOfferValue() const
{
    // No offer gives an invalid QVariant, which stays distinct from a count of zero.
    return m_claudeSkillsOffer ? QVariant(static_cast<qulonglong>(*m_claudeSkillsOffer)) : QVariant();
}

QString AppModel::claudeSkillsErrorText() const
{
    return qtText(m_claudeSkillsError);
}

QString AppModel::startErrorText() const
{
    return qtText(m_startError);
}

QString AppModel::currentSessionIDText() const
{
    return qtText(m_currentSessionID);
}

QString AppModel::windowToShowText() const
{
    return qtText(m_windowToShow);
}

void AppModel::setWindowToShowText(const QString& text)
{
    // Empty text means no window to show.
    setWindowToShow(text.isEmpty() ? std::nullopt : std::optional(text.toStdString()));
}

QString AppModel::permissionModeNoticeText() const
{
    return qtText(m_permissionModeNotice);
}

} // namespace zephra
