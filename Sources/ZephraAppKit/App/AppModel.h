/*
 * Declares AppModel, the QObject that windows and QML read for the open project, sessions and
 * sidebar, with what it is built from and the records it keeps for detached windows. Each QML
 * property is a getter over one private member and notifies through that member's own signal,
 * which the observed setters emit only on change. Public operations that wait take a done
 * callback. The private helpers split into launch and sidebar work, session start and the setters;
 * the members into constants fixed at construction, observed state, and internal bookkeeping.
 */
#pragma once

#include "ZephraAppKit/App/SettingsPane.h"
#include "ZephraAppKit/App/SidebarGroups.h"
#include "ZephraAppKit/App/SidebarSections.h"
#include "ZephraAppKit/Session/ApprovalRequest.h"
#include "ZephraAppKit/Session/ComposerDrafts.h"
#include "ZephraAppKit/Session/ProviderSettings.h"
#include "ZephraAppKit/Session/ZephraAccess.h"
#include "ZephraCodeKit/Permissions/PermissionMode.h"
#include "ZephraModelKit/Service/ZephraModelList.h"

#include <QObject>
#include <QString>
#include <QVariant>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace zephra {

// Only pointers to these are held here, so declarations are enough.
class ApprovalBroker;
class PreferencesStore;
class ProviderSettingsStore;
class SessionCatalog;
class SessionHost;
class SessionHostFactory;
class SessionViewModel;
class TaskScope;
class TerminalTabs;
class TrustedFolders;

// The root state every window reads: the open project, the main window's
// session and the sessions open in their own windows, the trust question,
// the setup and failure screens, and the per-user state of the sidebar.
//
// Lives on the GUI thread. Disk, keychain and engine work runs on the model's
// own worker threads and comes back as one queued call, dropped when the model
// is gone. Operations that wait take a `done` callback, run on the GUI thread
// when they have finished; they may interleave with other operations, and a
// start counter (not a lock) decides which session start may publish.
class AppModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString project READ projectText NOTIFY projectChanged)
    Q_PROPERTY(QObject* session READ sessionObject NOTIFY sessionChanged)
    Q_PROPERTY(QString sidebarQuery READ sidebarQueryText WRITE setSidebarQueryText NOTIFY sidebarQueryChanged)
    Q_PROPERTY(QString settingsPane READ settingsPaneText NOTIFY settingsPaneChanged)
    Q_PROPERTY(QString pendingTrust READ pendingTrustText NOTIFY pendingTrustChanged)
    Q_PROPERTY(QVariant claudeSkillsOffer READ claudeSkillsOfferValue NOTIFY claudeSkillsOfferChanged)
    Q_PROPERTY(QString claudeSkillsError READ claudeSkillsErrorText NOTIFY claudeSkillsErrorChanged)
    Q_PROPERTY(QString startError READ startErrorText NOTIFY startErrorChanged)
    Q_PROPERTY(bool needsSetup READ needsSetup NOTIFY needsSetupChanged)
    Q_PROPERTY(bool settingsApplyPending READ settingsApplyPending NOTIFY settingsApplyPendingChanged)
    Q_PROPERTY(QString currentSessionID READ currentSessionIDText NOTIFY currentSessionIDChanged)
    Q_PROPERTY(QString windowToShow READ windowToShowText WRITE setWindowToShowText NOTIFY windowToShowChanged)
    Q_PROPERTY(QString permissionModeNotice READ permissionModeNoticeText NOTIFY permissionModeNoticeChanged)
    // The open project's stored titles by session id, for the session header.
    Q_PROPERTY(QVariantMap sessionTitles READ sessionTitlesValue NOTIFY sessionListChanged)

public:
    using Done = std::function<void()>;
    using Path = std::filesystem::path;

    // Everything the model is built from, moved into its constant members by the constructor.
    struct Dependencies {
        std::shared_ptr<ProviderSettingsStore> settings;
        std::shared_ptr<TrustedFolders> trust;
        std::shared_ptr<SessionHostFactory> factory;
        // Where recent projects, the last project, sidebar marks, sections and project order are
        // saved, and where trusted folders are looked up.
        std::shared_ptr<PreferencesStore> defaults;
        // Opened when no project is; openWorkspace creates it on demand and treats it as trusted.
        Path scratchDirectory;
        std::shared_ptr<SessionCatalog> catalog;
        // On the GUI thread: the signed-in account, none when signed out.
        std::function<std::optional<ZephraAccess>()> zephraAccess;
        bool requiresAccount = true;
        // Passed to the Claude plugin lookup and to the user settings file writes.
        Path home;
        Path support;
        // The shell of new terminal tabs; empty: the user's login shell.
        std::string shell {};
    };

    // A conversation open in a window of its own.
    struct DetachedSession {
        std::string id;
        Path project;
        std::shared_ptr<SessionViewModel> session;
        std::shared_ptr<SessionHost> host;
        // Counted by runningTerminalCommands and closed by closeAllTerminals together with the
        // main window's terminal.
        std::shared_ptr<TerminalTabs> terminal;
    };

    // The approval an engine asks for while a detached window's session is
    // still starting, shown by the window it was opened from.
    struct DetachingApproval {
        std::string sessionID;
        ApprovalRequest request;
        // Defaulted equality lets the observed setter tell a real change.
        bool operator==(const DetachingApproval&) const = default;
    };

    // remember keeps at most this many recent projects, newest first.
    static constexpr std::size_t recentLimit = 12;
    static constexpr std::string_view newConversationTitle = "Nova conversa";
    static constexpr std::string_view untrustedModeNotice
        = "Esta pasta não é confiável: a sessão começa no modo padrão, não no modo lembrado, que deixaria o agente "
          "executar comandos sem perguntar.";

    // Support folder + "Workspace".
    static Path defaultScratchDirectory();

    // Restores the saved sidebar state and builds the sidebar before returning.
    explicit AppModel(Dependencies dependencies, QObject* parent = nullptr);
    ~AppModel() override;

    // MARK: State

    const std::optional<Path>& project() const { return m_project; }
    // A non-owning view of the shared session.
    SessionViewModel* session() const { return m_session.get(); }
    const std::vector<SessionSummary>& sessionList() const { return m_sessionList; }
    const std::optional<std::string>& sessionListError() const { return m_sessionListError; }
    // Derived by rebuildSidebar, never set directly.
    const std::vector<ProjectGroup>& sidebarGroups() const { return m_sidebarGroups; }
    const std::string& sidebarQuery() const { return m_sidebarQuery; }
    void setSidebarQuery(std::string query);
    // Standardised project paths plus section keys.
    const std::set<std::string>& collapsedProjects() const { return m_collapsedProjects; }
    std::optional<SettingsPane> settingsPane() const { return m_settingsPane; }
    const std::optional<Path>& pendingTrust() const { return m_pendingTrust; }
    std::optional<std::size_t> claudeSkillsOffer() const { return m_claudeSkillsOffer; }
    const std::optional<std::string>& claudeSkillsError() const { return m_claudeSkillsError; }
    const std::optional<std::string>& startError() const { return m_startError; }
    bool needsSetup() const { return m_needsSetup; }
    bool requiresAccount() const { return m_requiresAccount; }
    const std::optional<ApprovalRequest>& startupApproval() const { return m_startupApproval; }
    const std::optional<DetachingApproval>& detachingApproval() const { return m_detachingApproval; }
    // Newest first, at most recentLimit entries.
    const std::vector<Path>& recentProjects() const { return m_recentProjects; }
    const Path& scratchDirectory() const { return m_scratchDirectory; }
    const std::shared_ptr<ProviderSettingsStore>& settingsStore() const { return m_settingsStore; }
    const std::shared_ptr<PreferencesStore>& defaults() const { return m_defaults; }
    const std::shared_ptr<TrustedFolders>& trust() const { return m_trust; }
    // Unsent composer drafts per session id, shared by every window.
    ComposerDrafts& drafts() { return m_drafts; }
    const Path& home() const { return m_home; }
    const Path& support() const { return m_support; }
    bool settingsApplyPending() const { return m_settingsApplyPending; }
    const std::optional<std::string>& currentSessionID() const { return m_currentSessionID; }
    const std::map<std::string, DetachedSession>& detached() const { return m_detached; }
    const std::optional<std::string>& windowToShow() const { return m_windowToShow; }
    void setWindowToShow(std::optional<std::string> id);
    const std::set<std::string>& pinnedSessions() const { return m_pinnedSessions; }
    // The first git branch seen for each session id, saved across launches.
    const std::map<std::string, std::string>& sessionBranches() const { return m_sessionBranches; }
    const std::set<std::string>& archivedSessions() const { return m_archivedSessions; }
    const std::set<std::string>& unreadSessions() const { return m_unreadSessions; }
    const std::vector<SidebarSection>& sections() const { return m_sections; }
    const std::vector<SectionGroup>& sidebarSections() const { return m_sidebarSections; }
    // Standardised project paths as moveProject and sortProjectsByName save them.
    const std::vector<std::string>& projectOrder() const { return m_projectOrder; }
    const std::optional<std::string>& permissionModeNotice() const { return m_permissionModeNotice; }
    // The terminal tabs of the main window's session.
    const std::shared_ptr<TerminalTabs>& terminal() const { return m_terminal; }

    // MARK: Hooks, installed once by the application

    std::function<void(SessionViewModel*, const std::string& sessionID, const Path& project)> onSessionStarted;
    // Asks before a running turn is interrupted; calls the proceed operation
    // only when the user confirms.
    std::function<void(std::function<void()> proceed)> confirmInterrupt;

    // MARK: Launch and projects

    void launch(Done done = {});
    // A trusted folder starts a session; an untrusted one only raises pendingTrust; done runs
    // either way.
    void openProject(const Path& folder, Done done = {});
    // Starts a trusted session in the scratch folder, creating it first.
    void openWorkspace(Done done = {});
    // Saves the choice in the user settings; on acceptance an empty, idle current session is
    // replaced by a new one.
    void answerClaudeSkills(bool accept, Done done = {});
    void openSettings(SettingsPane pane);
    void openCustomize();
    void closeSettings();

    // MARK: Session start and switching

    void newSession(Done done = {});
    void answerTrust(bool allow, bool remember, Done done = {});
    void openSession(const std::string& id, const Path& folder, Done done = {});
    std::string sessionTitle(const std::string& id) const;
    void resolveStartupApproval(bool allow);

    // MARK: Session list, settings and account changes

    void resumeSession(const std::string& id, Done done = {});
    void newSessionIfNeeded(Done done = {});
    void refreshSessions(Done done = {});
    std::optional<std::string> neighborSessionID(int offset) const;
    void openNeighborSession(int offset, Done done = {});
    // None: every known project.
    void refreshSidebar(std::optional<std::vector<Path>> projects, Done done = {});
    std::vector<Path> knownProjects() const;
    void renameSession(const std::string& id, const std::string& title, Done done = {});
    void deleteSession(const std::string& id, Done done = {});
    void settingsSaved(Done done = {});
    void useZephraAccount(std::optional<ZephraModelList> models, Done done = {});
    void signedOut(Done done = {});

    // MARK: Detached session windows

    // The id the window is opened with, or none.
    void detach(const std::string& id, const Path& project, std::function<void(std::optional<std::string>)> done);
    void closeDetached(const std::string& id, Done done = {});
    void resolveDetachingApproval(bool allow);

    // MARK: Sidebar marks and housekeeping

    bool isPinned(const std::string& id) const { return m_pinnedSessions.contains(id); }
    bool isArchived(const std::string& id) const { return m_archivedSessions.contains(id); }
    bool isUnread(const std::string& id) const { return m_unreadSessions.contains(id); }
    void togglePinned(const std::string& id);
    // Saves the set even when no id changed.
    void setArchived(const std::vector<std::string>& ids, bool archived);
    void archiveAll(const Path& project);
    void setUnread(const std::string& id, bool unread);
    std::optional<std::string> branch(const std::string& id) const;
    void toggleCollapsed(const Path& project);
    // Not saved: the full list shows until the model ends.
    void showAllSessions(const Path& project);
    std::vector<SidebarSection::Entry> sessions(const Path& project) const;
    void renameSession(const std::string& id, const Path& project, const std::string& title, Done done = {});
    void deleteSession(const std::string& id, const Path& project, Done done = {});
    void deleteSessions(std::vector<SidebarSection::Entry> entries, Done done = {});
    void forkSession(const std::string& id, const Path& project, Done done = {});

    // MARK: Sections, project order, recent projects

    std::string createSection(const std::string& name, const std::optional<SidebarSection::Entry>& entry = std::nullopt);
    // Unfiles the entry from every section, then files it into sectionID if that section exists.
    void move(const SidebarSection::Entry& entry, const std::string& sectionID);
    void removeFromSection(const std::string& sessionID);
    std::optional<std::string> section(const std::string& sessionID) const;
    void renameSection(const std::string& id, const std::string& name);
    void deleteSection(const std::string& id);
    void toggleCollapsedSection(const std::string& id);
    void setAllCollapsed(bool collapsed);
    // True when the project is displayed and the offset lands inside the display order.
    bool canMoveProject(const Path& project, int offset) const;
    // Swaps with the project at the offset and saves the resulting order.
    void moveProject(const Path& project, int offset);
    void sortProjectsByName();
    void closeProject(Done done = {});
    // Across the main window and every detached window.
    int runningTerminalCommands() const;
    // done runs once every terminal has closed, or at once when there are none.
    void closeAllTerminals(Done done = {});

signals:
    void projectChanged();
    void sessionChanged();
    void sessionListChanged();
    void sessionListErrorChanged();
    void sidebarGroupsChanged();
    void sidebarQueryChanged();
    void collapsedProjectsChanged();
    void settingsPaneChanged();
    void pendingTrustChanged();
    void claudeSkillsOfferChanged();
    void claudeSkillsErrorChanged();
    void startErrorChanged();
    void needsSetupChanged();
    void startupApprovalChanged();
    void detachingApprovalChanged();
    void recentProjectsChanged();
    void settingsApplyPendingChanged();
    void currentSessionIDChanged();
    void detachedChanged();
    void windowToShowChanged();
    void pinnedSessionsChanged();
    void sessionBranchesChanged();
    void archivedSessionsChanged();
    void unreadSessionsChanged();
    void sectionsChanged();
    void sidebarSectionsChanged();
    void projectOrderChanged();
    void permissionModeNoticeChanged();

private:
    struct StartChecks;
    struct Started;

    // Runs `work` (given the scope's stop token) on a worker thread and `then`
    // with its result on the GUI thread, unless the model is gone by then.
    template<typename Work, typename Then>
    void offThread(Work work, Then then);

    // Launch and sidebar state (AppModel.cpp).
    void restoreState();
    // Recomputes both sidebar lists from the stored marks, loaded sessions and query; runs after
    // every mark change.
    void rebuildSidebar();
    // paths: the values are project paths, saved in their stored form.
    void saveSet(std::string_view key, const std::set<std::string>& values, bool paths);
    void saveSections();
    // Records a project as last and most recent; the scratch folder instead clears the last
    // project.
    void remember(const Path& project);
    bool isTrustedFolder(const Path& folder) const;
    bool isScratch(const Path& folder) const;
    bool isCurrent(const Path& folder) const;
    std::vector<std::string> orderedProjectPaths() const;
    // Drops ids from pins, archive, unread and sections, saving only what changed.
    void forgetMarks(const std::vector<std::string>& ids);
    // Records the project's current git branch for a session once, with the lookup off the GUI
    // thread.
    void rememberBranch(const std::string& id, const Path& project);

    // Session start (AppModelSessions.cpp).
    void startSession(const Path& project, std::optional<std::string> resume, Done done);
    void continueStart(std::int64_t generation, const Path& project, std::optional<std::string> resume,
        StartChecks checks, Done done);
    void publishStart(std::int64_t generation, const Path& project, const std::shared_ptr<ApprovalBroker>& broker,
        const std::shared_ptr<TerminalTabs>& terminal, StartChecks checks, std::shared_ptr<SessionHost> host, Done done);
    void cleanUpBroker(const std::shared_ptr<ApprovalBroker>& broker);
    // False means the caller stops and runs its own done; retry reruns the operation with a new
    // done.
    bool mayInterrupt(std::function<void(Done)> retry);
    void shutdownCurrent(Done done);
    std::shared_ptr<TerminalTabs> makeTerminal(const Path& project) const;
    void applyRememberedMode(SessionViewModel* session, bool trusted, bool mainWindow, Done done);
    void installHooks(SessionViewModel* session);
    std::shared_ptr<SessionViewModel> makeSession(const std::shared_ptr<SessionHost>& host,
        const std::shared_ptr<ApprovalBroker>& broker, const std::shared_ptr<TerminalTabs>& terminal);
    void detachStarted(const std::string& id, const Path& project, const std::shared_ptr<ApprovalBroker>& broker,
        const std::shared_ptr<TerminalTabs>& terminal, std::shared_ptr<SessionHost> host,
        std::function<void(std::optional<std::string>)> done);
    void refreshSidebarStep(std::shared_ptr<std::vector<Path>> work, std::size_t index, Done done);

    // Observed setters: each notifies only on a real change.
    void setProject(std::optional<Path> value);
    void setSession(std::shared_ptr<SessionViewModel> value);
    void setSessionList(std::vector<SessionSummary> value);
    void setSessionListError(std::optional<std::string> value);
    void setSettingsPane(std::optional<SettingsPane> value);
    void setPendingTrust(std::optional<Path> value);
    void setClaudeSkillsOffer(std::optional<std::size_t> value);
    void setClaudeSkillsError(std::optional<std::string> value);
    void setStartError(std::optional<std::string> value);
    void setNeedsSetup(bool value);
    void setStartupApproval(std::optional<ApprovalRequest> value);
    void setDetachingApproval(std::optional<DetachingApproval> value);
    void setRecentProjects(std::vector<Path> value);
    void setSettingsApplyPending(bool value);
    void setCurrentSessionID(std::optional<std::string> value);
    void setCollapsedProjects(std::set<std::string> value);
    void setPermissionModeNotice(std::optional<std::string> value);

    // Texts for the views.
    QString projectText() const;
    QObject* sessionObject() const;
    QString sidebarQueryText() const;
    void setSidebarQueryText(const QString& text);
    QString settingsPaneText() const;
    QString pendingTrustText() const;
    QVariant claudeSkillsOfferValue() const;
    QString claudeSkillsErrorText() const;
    QString startErrorText() const;
    QString currentSessionIDText() const;
    QString windowToShowText() const;
    void setWindowToShowText(const QString& text);
    QString permissionModeNoticeText() const;
    QVariantMap sessionTitlesValue() const;

    // Constants.
    std::shared_ptr<ProviderSettingsStore> m_settingsStore;
    std::shared_ptr<TrustedFolders> m_trust;
    ComposerDrafts m_drafts;
    std::shared_ptr<SessionHostFactory> m_factory;
    // Also holds the trusted folders: isTrustedFolder reads them from here.
    std::shared_ptr<PreferencesStore> m_defaults;
    Path m_scratchDirectory;
    std::shared_ptr<SessionCatalog> m_catalog;
    std::function<std::optional<ZephraAccess>()> m_zephraAccess;
    bool m_requiresAccount = true;
    Path m_home;
    Path m_support;
    std::string m_shell;

    // Observed state.
    std::optional<Path> m_project;
    std::shared_ptr<SessionViewModel> m_session;
    std::vector<SessionSummary> m_sessionList;
    std::optional<std::string> m_sessionListError;
    std::vector<ProjectGroup> m_sidebarGroups;
    std::string m_sidebarQuery;
    // Standardised project paths and section keys, saved under the collapsedProjects key.
    std::set<std::string> m_collapsedProjects;
    std::optional<SettingsPane> m_settingsPane;
    std::optional<Path> m_pendingTrust;
    std::optional<std::size_t> m_claudeSkillsOffer;
    std::optional<std::string> m_claudeSkillsError;
    std::optional<std::string> m_startError;
    bool m_needsSetup = false;
    std::optional<ApprovalRequest> m_startupApproval;
    std::optional<DetachingApproval> m_detachingApproval;
    std::vector<Path> m_recentProjects;
    bool m_settingsApplyPending = false;
    std::optional<std::string> m_currentSessionID;
    std::map<std::string, DetachedSession> m_detached;
    std::optional<std::string> m_windowToShow;
    std::set<std::string> m_pinnedSessions;
    // Saved as one JSON object keyed by session id.
    std::map<std::string, std::string> m_sessionBranches;
    std::set<std::string> m_archivedSessions;
    std::set<std::string> m_unreadSessions;
    // The user's sections with the sessions filed in each; move keeps a session in at most one.
    std::vector<SidebarSection> m_sections;
    std::vector<SectionGroup> m_sidebarSections;
    std::vector<std::string> m_projectOrder;
    std::optional<std::string> m_permissionModeNotice;

    // Internal state.
    std::shared_ptr<SessionHost> m_host;
    // Counted and closed together with the detached windows' terminals.
    std::shared_ptr<TerminalTabs> m_terminal;
    // Set true by openProject for a trusted folder and by openWorkspace before they start a
    // session.
    bool m_sessionTrust = false;
    std::shared_ptr<ApprovalBroker> m_startingBroker;
    // Looked up by standardised project path, as sessions() does.
    SessionsByPath m_sessionsByPath;
    FoldedTexts m_foldedTexts; // of m_sessionsByPath, renewed with it
    // Looked up by the standardised folder when the sidebar shows branches.
    std::map<std::string, std::string> m_branchesByPath;
    // Standardised paths of projects whose full session list is shown; kept only in memory.
    std::set<std::string> m_showingAll;
    std::optional<std::string> m_pendingResume;
    std::optional<Path> m_pendingResumeFolder;
    std::optional<ProviderSettings> m_startedSettings;
    std::optional<std::string> m_startedKey;
    std::int64_t m_startGeneration = 0;
    bool m_interruptConfirmed = false;
    // Detached starts under way, by session id, with their approval queues.
    std::map<std::string, std::shared_ptr<ApprovalBroker>> m_detaching;

    // Declared last: the model's end stops and joins its workers first.
    std::unique_ptr<TaskScope> m_scope;
};

} // namespace zephra
