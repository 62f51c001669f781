// The app model's sessions: starting and switching the main window's session,
// the session lists, settings and account changes, and detached windows.

#include "ZephraAppKit/App/AppModel.h"

#include "ZephraAppKit/Account/ProviderSettingsStore.h"
#include "ZephraAppKit/App/AppModelWork.h"
#include "ZephraAppKit/App/ProjectPath.h"
#include "ZephraAppKit/App/TrustedFolders.h"
#include "ZephraAppKit/Inspector/GitHead.h"
#include "ZephraAppKit/Session/AgentDriver.h"
#include "ZephraAppKit/Session/ApprovalBroker.h"
#include "ZephraAppKit/Session/SessionCatalog.h"
#include "ZephraAppKit/Session/SessionHost.h"
#include "ZephraAppKit/Session/SessionHostFactory.h"
#include "ZephraAppKit/Session/SessionViewModel.h"
#include "ZephraAppKit/Terminal/ShellIntegration.h"
#include "ZephraAppKit/Terminal/TerminalTabs.h"
#include "ZephraCodeKit/Settings/PreferencesStore.h"
#include "ZephraCodeKit/Settings/SecretStore.h"

#include <QPointer>

#include <algorithm>

namespace zephra {

namespace fs = std::filesystem;

namespace {

// Key under which the permission mode is kept in m_defaults. Starts and applyRememberedMode read
// it, and each session's onModeChange hook writes it, so the mode a user last picked carries over
// to the next session, main or detached.
constexpr std::string_view permissionModeKey = "permissionMode";

// Turns any exception into the message text that ends up in start errors and in session-list
// errors.
std::string describe(const std::exception& error)
{
    return error.what();
}

// A mode in which commands run without the user being asked.
bool runsCommandsUnasked(PermissionMode mode)
{
    return mode == PermissionMode::bypassPermissions || mode == PermissionMode::autoMode;
}

// The engine would start in a folder that is gone, or in a file; a session
// there could not work, so it does not start.
void checkFolder(const fs::path& project)
{
    // The error_code overload keeps fs::status from throwing. A failed lookup gives a status for
    // which fs::exists is false, so a missing folder and one whose status cannot be read both get
    // the first message.
    std::error_code error;
    auto status = fs::status(project, error);
    // The name is standardised, shortened for display and quoted once, before either check, so
    // both messages name the folder the same way.
    auto name = "“" + ProjectPath::displayName(ProjectPath::standardised(project)) + "”";
    if (!fs::exists(status))
        throw std::runtime_error("A pasta " + name + " não existe.");
    if (!fs::is_directory(status))
        throw std::runtime_error(name + " não é uma pasta.");
}

// Callers often pass an empty Done (applyRememberedMode is called with {}), so completions go
// through this check instead of invoking the callback directly.
void finish(const AppModel::Done& done)
{
    if (done)
        done();
}

} // namespace

// What a start reads from the preferences and the keychain, off the GUI thread.
struct AppModel::StartChecks {
    // The provider settings as stored when the start reads them; a published start keeps them in
    // m_startedSettings.
    ProviderSettings settings;
    // Starts as true, so when no account is required no account lookup happens and the start may
    // go ahead.
    bool signedIn = true;
    // Taken from the store's readiness; any value means setup is incomplete, and the main start
    // stops with needsSetup set.
    std::optional<std::string> missing;
    // May be empty without an error: a start goes on without a key when the keychain simply has
    // none.
    std::optional<std::string> apiKey;
    // Set only when reading the key threw; unlike an absent key this stops the start, and its text
    // becomes the start error.
    std::optional<std::string> keyError;

    // The account and the key are both read through store.secrets(); a null secret store means not
    // signed in (when an account is required) and no key.
    static StartChecks read(const ProviderSettingsStore& store, bool requiresAccount)
    {
        StartChecks checks;
        checks.settings = store.load();
        const auto& secrets = store.secrets();
        if (requiresAccount) {
            try {
                // A keychain failure while looking up the account counts as signed out rather than
                // escaping, so reading the checks never fails on the account.
                checks.signedIn = secrets && secrets->read(ProviderSettingsStore::sessionAccount).has_value();
            } catch (const SecretStoreError&) {
                checks.signedIn = false;
            }
        }
        checks.missing = store.readiness().missing;
        // Any exception from the key lookup is caught, not only SecretStoreError, and kept as text
        // instead of stopping the read.
        try {
            if (secrets)
                checks.apiKey = secrets->read(ProviderSettingsStore::apiKeyAccount(checks.settings.provider));
        } catch (const std::exception& error) {
            checks.keyError = describe(error);
        }
        return checks;
    }
};

// What an engine start gave back, on its way to the GUI thread.
struct AppModel::Started {
    // Callers treat a null host as a failed start, whatever error holds.
    std::shared_ptr<SessionHost> host;
    std::optional<std::string> error;

    // A session's start on a worker: the folder checked, the host started and
    // the remembered mode set before the first prompt can reach the engine.
    static Started make(SessionHostFactory& factory, const SessionHostFactory::Request& request,
        std::optional<PermissionMode> mode, std::stop_token token)
    {
        Started started;
        try {
            checkFolder(request.project);
            // The stop token goes to the factory, so a cancelled worker can give up the engine
            // start.
            started.host = factory.start(request, token);
            // The mode is set on the driver here, on the worker, before the host is handed back.
            // No prompt from the GUI can therefore reach the engine in the wrong mode.
            if (mode)
                started.host->driver()->setPermissionMode(*mode);
        } catch (const std::exception& error) {
            // The host is reset because the start itself may have succeeded before setting the
            // mode threw; a host that is not fully set up is never returned.
            started.host = nullptr;
            started.error = describe(error);
        }
        return started;
    }
};

// MARK: - Starting the main window's session

void AppModel::startSession(const Path& project, std::optional<std::string> resume, Done done)
{
    // The old error is cleared and the project is set and remembered at once, before any check, so
    // the window shows the folder while the checks run.
    setStartError(std::nullopt);
    setProject(project);
    remember(project);
    // The number is taken before any wait, so a later start always wins, also
    // over one that is still reading its checks.
    auto generation = ++m_startGeneration;
    // The checks run on a worker; the second lambda gets their result. For example, start A takes
    // generation 4 and start B takes 5; when A's checks arrive 4 ≠ 5, so A only completes its
    // done.
    offThread([store = m_settingsStore, requiresAccount = m_requiresAccount](
                  std::stop_token) { return StartChecks::read(*store, requiresAccount); },
        [this, generation, project, resume = std::move(resume), done = std::move(done)](StartChecks checks) mutable {
            if (generation != m_startGeneration)
                return finish(done);
            continueStart(generation, project, std::move(resume), std::move(checks), std::move(done));
        });
}

void AppModel::continueStart(std::int64_t generation, const Path& project, std::optional<std::string> resume,
    StartChecks checks, Done done)
{
    // Not signed in, or setup incomplete: the current session is shut down and setup is shown
    // instead of a session.
    if (!checks.signedIn || checks.missing) {
        // The readiness message is shown only to a signed-in user; a signed-out start gets no
        // start error, only needsSetup.
        auto message = checks.signedIn ? checks.missing : std::nullopt;
        shutdownCurrent([this, generation, message, done = std::move(done)] {
            // The generation is checked again because the shutdown waits; a newer start that began
            // meanwhile keeps its own state.
            if (generation == m_startGeneration) {
                setSession(nullptr);
                setStartError(message);
                setNeedsSetup(true);
            }
            finish(done);
        });
        return;
    }
    // Setup is cleared before the old session shuts down, so the window stops showing setup as
    // soon as the checks pass.
    setNeedsSetup(false);
    shutdownCurrent([this, generation, project, resume = std::move(resume), checks = std::move(checks),
                        done = std::move(done)]() mutable {
        // Overtaken during the shutdown: nothing of this start is made.
        if (generation != m_startGeneration)
            return finish(done);
        auto broker = ApprovalBroker::make();
        // Before this start's broker replaces m_startingBroker, the previous starting broker's
        // open requests are cancelled. An overtaken start therefore cannot leave an approval
        // question waiting that nobody will see.
        if (m_startingBroker)
            m_startingBroker->cancelAll();
        m_startingBroker = broker;
        std::weak_ptr<ApprovalBroker> weakBroker = broker;
        QPointer<AppModel> self(this);
        // Requests reach startupApproval only while this broker is still the starting one. The
        // callback holds a weak reference, so it does not own the broker it is stored on, and it
        // stays silent once this start is overtaken or cleaned up.
        broker->setOnChange([self, weakBroker](const std::optional<ApprovalRequest>& request) {
            if (self && self->m_startingBroker && self->m_startingBroker == weakBroker.lock())
                self->setStartupApproval(request);
        });
        // The key error is checked after the old session has shut down, so a failed key read
        // leaves no session, shows its message, and releases the broker nothing will use.
        if (checks.keyError) {
            setSession(nullptr);
            setStartError(checks.keyError);
            cleanUpBroker(broker);
            return finish(done);
        }
        auto terminal = makeTerminal(project);
        // Access is only asked for with the zephra provider and when an access source is set;
        // otherwise the request carries none.
        auto access = checks.settings.provider == CLIProvider::zephra && m_zephraAccess ? m_zephraAccess() : std::nullopt;
        auto stored = m_defaults->string(permissionModeKey);
        auto mode = stored ? permissionModeFromText(*stored) : std::nullopt;
        // Same rule as applyRememberedMode: a mode that runs commands unasked is dropped for an
        // untrusted session before the engine starts, so the engine never runs in it.
        if (mode && runsCommandsUnasked(*mode) && !m_sessionTrust)
            mode = std::nullopt;
        // The request carries, in order: folder, trust, resume id, broker, settings, key, access
        // and terminal.
        SessionHostFactory::Request request { project, m_sessionTrust, resume, broker, checks.settings, checks.apiKey,
            access, terminal };
        offThread(
            [factory = m_factory, request = std::move(request), mode](std::stop_token token) {
                return Started::make(*factory, request, mode, token);
            },
            [this, generation, project, broker, terminal, checks = std::move(checks), done = std::move(done)](
                Started started) mutable {
                // A failed start shows its error only if it is still the newest; the broker is
                // cleaned up either way, so its approval display cannot linger.
                if (!started.host) {
                    if (generation == m_startGeneration) {
                        setSession(nullptr);
                        // Fallback message for a failure that left no error text.
                        setStartError(started.error.value_or("A sessão não começou."));
                    }
                    cleanUpBroker(broker);
                    return finish(done);
                }
                publishStart(generation, project, broker, terminal, std::move(checks), std::move(started.host),
                    std::move(done));
            });
    });
}

void AppModel::publishStart(std::int64_t generation, const Path& project, const std::shared_ptr<ApprovalBroker>& broker,
    const std::shared_ptr<TerminalTabs>& terminal, StartChecks checks, std::shared_ptr<SessionHost> host, Done done)
{
    // Overtaken after the engine had already started.
    if (generation != m_startGeneration) {
        // Overtaken: what this start got goes down again.
        terminal->closeAll([this, host, broker, done = std::move(done)]() mutable {
            offThread(
                [host](std::stop_token) {
                    host->shutdown();
                    return true;
                },
                [this, broker, done = std::move(done)](bool) {
                    cleanUpBroker(broker);
                    finish(done);
                });
        });
        return;
    }
    // A reference into host's data; host stays alive through the local and m_host.
    const auto& id = host->sessionID();
    m_host = host;
    m_terminal = terminal;
    // The settings and key this engine was started with; settingsSaved compares them with the
    // stored values to decide whether a restart is needed.
    m_startedSettings = checks.settings;
    m_startedKey = checks.apiKey;
    setCurrentSessionID(id);
    rememberBranch(id, project);
    // Terminal history is kept per session, e.g. m_support/terminal/abc for id "abc", so resuming
    // a session brings back its tabs' history.
    terminal->restoreHistory(m_support / "terminal" / id);
    auto session = makeSession(host, broker, terminal);
    // The main window's flag is set, so an untrusted folder shows the notice when a remembered
    // mode is dropped.
    applyRememberedMode(session.get(), m_sessionTrust, true, {});
    // Hooks are installed before setSession, so no model change or finished turn of the published
    // session goes unseen.
    installHooks(session.get());
    setSession(session);
    if (onSessionStarted)
        onSessionStarted(session.get(), id, project);
    // refreshSessions already refreshes the current project; after it the sidebar is refreshed for
    // every known project. Only then is the broker cleaned up, which clears startupApproval: from
    // now on the session itself shows approvals.
    refreshSessions([this, broker, done = std::move(done)] {
        refreshSidebar(std::nullopt);
        cleanUpBroker(broker);
        finish(done);
    });
}

void AppModel::cleanUpBroker(const std::shared_ptr<ApprovalBroker>& broker)
{
    // Only the broker that is still starting is released; cleanup of an overtaken start leaves a
    // newer start's broker and its shown approval untouched.
    if (m_startingBroker != broker)
        return;
    m_startingBroker = nullptr;
    setStartupApproval(std::nullopt);
}

std::shared_ptr<SessionViewModel> AppModel::makeSession(const std::shared_ptr<SessionHost>& host,
    const std::shared_ptr<ApprovalBroker>& broker, const std::shared_ptr<TerminalTabs>& terminal)
{
    // The deleter calls deleteLater, so the QObject is destroyed by the event loop instead of
    // wherever the last shared_ptr happens to be dropped.
    std::shared_ptr<SessionViewModel> session(
        new SessionViewModel(host->driver(), broker, terminal), [](SessionViewModel* model) { model->deleteLater(); });
    // The terminal's callback holds a QPointer, so watched-command notices are ignored once the
    // view model is gone.
    QPointer<SessionViewModel> weak(session.get());
    terminal->setOnWatchedFinished([weak] {
        if (weak)
            weak->terminalNoticesArrived();
    });
    // Shown as soon as it is published: a resumed session's history becomes
    // its rows, with its mode, model, todos and tools.
    session->loadState();
    return session;
}

std::shared_ptr<TerminalTabs> AppModel::makeTerminal(const Path& project) const
{
    // An empty m_shell means the user's own shell is used.
    auto shell = m_shell.empty() ? ShellIntegration::userShell() : m_shell;
    return TerminalTabs::make(project, m_home, m_support, shell, m_support / "terminal" / "pending");
}

void AppModel::applyRememberedMode(SessionViewModel* session, bool trusted, bool mainWindow, Done done)
{
    // The mode is read from the defaults each time, so a detached window and a later main start
    // both pick up the latest change.
    auto stored = m_defaults->string(permissionModeKey);
    auto mode = stored ? permissionModeFromText(*stored) : std::nullopt;
    std::optional<std::string> notice;
    // For example, with autoMode stored, a trusted session gets autoMode, while an untrusted one
    // keeps its default mode and shows untrustedModeNotice.
    if (mode && runsCommandsUnasked(*mode) && !trusted) {
        // Never restored for a folder the user has not trusted: the session
        // keeps the default mode and the user is told why.
        mode = std::nullopt;
        notice = std::string(untrustedModeNotice);
    }
    // The notice is the main window's; detached windows open trusted folders only.
    if (mainWindow)
        setPermissionModeNotice(std::move(notice));
    // Without a surviving mode the session keeps whatever mode it started with.
    if (mode)
        session->changeMode(*mode);
    QPointer<AppModel> self(this);
    // Every later mode change is written back under permissionModeKey, so the next session of any
    // window starts from it.
    session->onModeChange = [self](PermissionMode changed) {
        if (self)
            self->m_defaults->set(permissionModeKey, JSONValue(std::string(toText(changed))));
    };
    finish(done);
}

void AppModel::installHooks(SessionViewModel* session)
{
    QPointer<AppModel> self(this);
    // A model change is saved to the store and mirrored into m_startedSettings. settingsSaved then
    // sees no difference and does not restart the engine for a model it already uses.
    session->onModelChange = [self](const std::string& model) {
        if (!self)
            return;
        auto settings = self->m_settingsStore->load();
        settings.model = model;
        self->m_settingsStore->save(settings);
        if (self->m_startedSettings)
            self->m_startedSettings->model = model;
    };
    // After each turn the list is refreshed; a settings change held back while the turn ran
    // (m_settingsApplyPending) is applied then.
    session->onTurnFinished = [self] {
        if (!self)
            return;
        self->refreshSessions([self] {
            if (self && self->m_settingsApplyPending)
                self->settingsSaved();
        });
    };
}

// Returns true when the caller may go on. With a running session and a confirmInterrupt handler it
// asks and returns false. On confirmation the flag is set and retry re-enters the caller, whose
// own call here consumes the flag and returns true. Declining simply never calls back.
bool AppModel::mayInterrupt(std::function<void(Done)> retry)
{
    if (m_interruptConfirmed) {
        m_interruptConfirmed = false;
        return true;
    }
    if (m_session && m_session->isRunning() && confirmInterrupt) {
        QPointer<AppModel> self(this);
        confirmInterrupt([self, retry = std::move(retry)] {
            if (!self)
                return;
            self->m_interruptConfirmed = true;
            // The retry's done clears the flag again, in case the retried call finished without
            // reaching mayInterrupt and would otherwise leave it set for an unrelated action.
            retry([self] {
                if (self)
                    self->m_interruptConfirmed = false;
            });
        });
        return false;
    }
    return true;
}

void AppModel::newSession(Done done)
{
    // Without an open project there is no folder to start in.
    if (!m_project)
        return finish(done);
    // When asking, the original done completes now; the retry carries its own Done.
    if (!mayInterrupt([this](Done retried) { newSession(std::move(retried)); }))
        return finish(done);
    startSession(*m_project, std::nullopt, std::move(done));
}

void AppModel::answerTrust(bool allow, bool remember, Done done)
{
    // Without a pending trust question there is nothing to answer.
    if (!m_pendingTrust)
        return finish(done);
    auto folder = *m_pendingTrust;
    setPendingTrust(std::nullopt);
    // A resume asked for another folder's trust question no longer applies.
    std::optional<std::string> resume;
    // For example, a resume of session x asked for /a; answering the question for /a resumes x. If
    // the folder was different, a fresh session starts and the stale resume is dropped.
    if (m_pendingResume && m_pendingResumeFolder
        && ProjectPath::standardised(*m_pendingResumeFolder) == ProjectPath::standardised(folder))
        resume = m_pendingResume;
    m_pendingResume.reset();
    m_pendingResumeFolder.reset();
    // The folder is remembered only when allowed and remembered. m_sessionTrust applies to this
    // session alone, and a refused folder still opens, untrusted.
    if (allow && remember)
        m_trust->trust(folder);
    m_sessionTrust = allow;
    startSession(folder, std::move(resume), std::move(done));
}

void AppModel::openSession(const std::string& id, const Path& folder, Done done)
{
    // The unread mark is cleared first, even if the open is then refused or waits for trust.
    setUnread(id, false);
    // A session already open in its own window is brought forward instead of being started a
    // second time.
    if (m_detached.contains(id)) {
        setWindowToShow(id);
        return finish(done);
    }
    // A session of the current project is resumed there, which does its own interrupt check.
    if (isCurrent(folder))
        return resumeSession(id, std::move(done));
    if (!mayInterrupt([this, id, folder](Done retried) { openSession(id, folder, std::move(retried)); }))
        return finish(done);
    // The scratch folder is created on a worker with errors ignored, and is always trusted. The
    // session starts in m_scratchDirectory rather than in the folder passed in.
    if (isScratch(folder)) {
        offThread(
            [folder = m_scratchDirectory](std::stop_token) {
                std::error_code ignored;
                fs::create_directories(folder, ignored);
                return true;
            },
            [this, id, done = std::move(done)](bool) mutable {
                setPendingTrust(std::nullopt);
                m_sessionTrust = true;
                startSession(m_scratchDirectory, id, std::move(done));
            });
        return;
    }
    if (isTrustedFolder(folder)) {
        setPendingTrust(std::nullopt);
        m_sessionTrust = true;
        return startSession(folder, id, std::move(done));
    }
    // An untrusted folder waits for answerTrust, which resumes this id. done completes now, before
    // the user answers.
    setPendingTrust(folder);
    m_pendingResume = id;
    m_pendingResumeFolder = folder;
    finish(done);
}

std::string AppModel::sessionTitle(const std::string& id) const
{
    // Linear search of the current list; an unknown id gets the new-conversation title.
    auto found = std::find_if(m_sessionList.begin(), m_sessionList.end(), [&](const SessionSummary& s) { return s.id == id; });
    return found == m_sessionList.end() ? std::string(newConversationTitle) : found->title;
}

void AppModel::resolveStartupApproval(bool allow)
{
    // The answer goes only to the broker of the start in progress; with no start pending it is
    // dropped.
    if (m_startupApproval && m_startingBroker)
        m_startingBroker->resolve(m_startupApproval->id, allow);
}

// MARK: - Session list, settings and account changes

void AppModel::resumeSession(const std::string& id, Done done)
{
    setUnread(id, false);
    // Without a project, or for the session already shown, nothing happens apart from the cleared
    // unread mark.
    if (!m_project || m_currentSessionID == id)
        return finish(done);
    if (m_detached.contains(id)) {
        setWindowToShow(id);
        return finish(done);
    }
    if (!mayInterrupt([this, id](Done retried) { resumeSession(id, std::move(retried)); }))
        return finish(done);
    // The session is resumed in the current project's folder, not in any folder of its own.
    startSession(*m_project, id, std::move(done));
}

void AppModel::newSessionIfNeeded(Done done)
{
    // A session is started only when a project is open and none is shown; otherwise done completes
    // at once.
    if (m_project && !m_session)
        return newSession(std::move(done));
    finish(done);
}

void AppModel::refreshSessions(Done done)
{
    // Both branches end by refreshing the current project's sidebar entry, if a project is open.
    auto refreshProject = [this, done = std::move(done)]() mutable {
        if (m_project)
            return refreshSidebar(std::vector<Path> { *m_project }, std::move(done));
        finish(done);
    };
    // Without a host there is nothing to list, so the list is emptied.
    if (!m_host) {
        setSessionList({});
        return refreshProject();
    }
    offThread(
        [host = m_host](std::stop_token) {
            // An error while listing shows as an empty list, not as a list error.
            try {
                return host->sessions();
            } catch (const std::exception&) {
                return std::vector<SessionSummary> {};
            }
        },
        [this, refreshProject = std::move(refreshProject)](std::vector<SessionSummary> list) mutable {
            setSessionList(std::move(list));
            refreshProject();
        });
}

std::optional<std::string> AppModel::neighborSessionID(int offset) const
{
    // An empty list or a zero offset has no neighbour.
    if (m_sessionList.empty() || offset == 0)
        return std::nullopt;
    auto found = m_currentSessionID ? std::find_if(m_sessionList.begin(), m_sessionList.end(),
                                          [&](const SessionSummary& s) { return s.id == *m_currentSessionID; })
                                    : m_sessionList.end();
    // For example, with list [a, b, c] and current b, offset +1 gives c and −2 gives none. With no
    // current id in the list, a negative offset gives a and a positive one gives none.
    if (found == m_sessionList.end())
        return offset < 0 ? std::optional(m_sessionList.front().id) : std::nullopt;
    auto index = (found - m_sessionList.begin()) + static_cast<std::ptrdiff_t>(offset);
    if (index < 0 || index >= static_cast<std::ptrdiff_t>(m_sessionList.size()))
        return std::nullopt;
    return m_sessionList[static_cast<std::size_t>(index)].id;
}

void AppModel::openNeighborSession(int offset, Done done)
{
    if (auto id = neighborSessionID(offset))
        return resumeSession(*id, std::move(done));
    finish(done);
}

void AppModel::refreshSidebar(std::optional<std::vector<Path>> projects, Done done)
{
    // nullopt means every known project; an explicit list refreshes only those folders.
    auto folders = projects ? std::move(*projects) : knownProjects();
    // With no folders the sidebar is rebuilt from what is already held.
    if (folders.empty()) {
        rebuildSidebar();
        return finish(done);
    }
    struct Read {
        std::string key;
        std::vector<SessionSummary> sessions;
        std::optional<std::string> branch;
    };
    // Every folder is read on one worker, one after another, and the results
    // come back as one change: the GUI thread never touches the files.
    offThread(
        [catalog = m_catalog, folders = std::move(folders)](std::stop_token token) {
            std::vector<Read> reads;
            reads.reserve(folders.size());
            for (const auto& folder : folders) {
                // A stop request ends the loop early; only folders already read are applied.
                if (token.stop_requested())
                    break;
                // Results are keyed by the standardised path, so different spellings of one folder
                // share a single entry.
                reads.push_back({ ProjectPath::standardised(folder), catalog->sessions(folder), GitHead::branch(folder) });
            }
            return reads;
        },
        [this, done = std::move(done)](std::vector<Read> reads) {
            for (auto& read : reads) {
                // Each read folder's list replaces the old one; folders not read keep their
                // entries.
                m_sessionsByPath[read.key] = std::move(read.sessions);
                // A folder whose branch can no longer be read loses its old branch instead of
                // showing a stale one.
                if (read.branch)
                    m_branchesByPath[read.key] = std::move(*read.branch);
                else
                    m_branchesByPath.erase(read.key);
            }
            // The one place the listing changes: its texts are folded for
            // search here, not on every keystroke.
            m_foldedTexts = SidebarGroups::foldedTexts(m_sessionsByPath, std::move(m_foldedTexts));
            rebuildSidebar();
            finish(done);
        });
}

// Renames go through the current host; without one nothing is renamed.
void AppModel::renameSession(const std::string& id, const std::string& title, Done done)
{
    if (!m_host)
        return finish(done);
    offThread(
        [host = m_host, id, title](std::stop_token) -> std::optional<std::string> {
            try {
                host->renameSession(id, title);
                return std::nullopt;
            } catch (const std::exception& error) {
                return describe(error);
            }
        },
        [this, done = std::move(done)](std::optional<std::string> failure) mutable {
            // Success passes nullopt, which clears an earlier list error before the list is
            // refreshed.
            setSessionListError(failure);
            if (failure)
                return finish(done);
            refreshSessions(std::move(done));
        });
}

void AppModel::deleteSession(const std::string& id, Done done)
{
    // A detached window for the id is closed first, so no engine of its own is still writing the
    // file when it is deleted.
    closeDetached(id, [this, id, done = std::move(done)]() mutable {
        // Checked after the detached window closed, when the id can only be the main window's
        // session.
        bool wasCurrent = m_currentSessionID == id;
        // The deletion needs the current host; without one nothing is removed.
        if (!m_host)
            return finish(done);
        auto host = m_host;
        auto remove = [this, host, id, wasCurrent, done = std::move(done)]() mutable {
            offThread(
                [host, id](std::stop_token) -> std::optional<std::string> {
                    try {
                        host->deleteSession(id);
                        return std::nullopt;
                    } catch (const std::exception& error) {
                        return describe(error);
                    }
                },
                [this, id, wasCurrent, done = std::move(done)](std::optional<std::string> failure) mutable {
                    setSessionListError(failure);
                    if (failure) {
                        // The open conversation was shut down for the deletion:
                        // it comes back as it was.
                        if (wasCurrent && m_project)
                            return startSession(*m_project, id, std::move(done));
                        return finish(done);
                    }
                    // After a successful deletion the id's marks are forgotten; if it was the open
                    // session, a fresh one starts in its place.
                    refreshSessions([this, id, wasCurrent, done = std::move(done)]() mutable {
                        forgetMarks({ id });
                        if (wasCurrent && m_project)
                            return startSession(*m_project, std::nullopt, std::move(done));
                        finish(done);
                    });
                });
        };
        if (!wasCurrent)
            return remove();
        // The open session's engine still writes its file: its turn ends and
        // its engine shuts down before the file goes.
        QPointer<SessionViewModel> session(m_session.get());
        shutdownCurrent([session, remove = std::move(remove)]() mutable {
            if (session)
                return session->whenIdle(std::move(remove));
            remove();
        });
    });
}

void AppModel::settingsSaved(Done done)
{
    // Without a project there is nothing to apply the settings to.
    if (!m_project)
        return finish(done);
    // Without a session, a new one starts and reads the fresh settings itself.
    if (!m_session)
        return newSession(std::move(done));
    offThread(
        [store = m_settingsStore](std::stop_token) {
            auto settings = store->load();
            std::optional<std::string> key;
            try {
                // A failed key read counts as no key; if the engine was started with a key, the
                // comparison below then differs and the engine restarts.
                if (store->secrets())
                    key = store->secrets()->read(ProviderSettingsStore::apiKeyAccount(settings.provider));
            } catch (const std::exception&) {
                key.reset();
            }
            return std::make_pair(settings, key);
        },
        [this, done = std::move(done)](std::pair<ProviderSettings, std::optional<std::string>> saved) mutable {
            auto& [settings, key] = saved;
            // The project may have been closed while the settings were read.
            if (!m_project)
                return finish(done);
            // Settings and key both match what the engine started with: nothing to apply, and any
            // pending flag is cleared.
            if (m_startedSettings && *m_startedSettings == settings && key == m_startedKey) {
                setSettingsApplyPending(false);
                return finish(done);
            }
            if (!m_session)
                return newSession(std::move(done));
            // A running turn or a waiting approval holds the change back. The pending flag makes
            // onTurnFinished call this again when the turn ends.
            if (m_session->isRunning() || m_session->pendingApproval()) {
                setSettingsApplyPending(true);
                return finish(done);
            }
            setSettingsApplyPending(false);
            // An empty conversation is replaced by a new session. Otherwise the engine restarts,
            // resuming the current id, so the conversation goes on with the new settings.
            if (m_session->items().empty())
                return newSession(std::move(done));
            startSession(*m_project, m_currentSessionID, std::move(done));
        });
}

void AppModel::useZephraAccount(std::optional<ZephraModelList> models, Done done)
{
    auto settings = m_settingsStore->load();
    // The current model is kept if offered; otherwise the default if offered, else the first
    // model. For example, offered [m1, m2] with default m2 and current m9 gives m2; without a
    // default it gives m1. A missing or empty list leaves the model as it is.
    if (models && !models->models.empty()) {
        auto offers = [&](const std::string& id) {
            return std::any_of(models->models.begin(), models->models.end(), [&](const ZephraModel& m) { return m.id == id; });
        };
        if (!offers(settings.model))
            settings.model = models->defaultID && offers(*models->defaultID) ? *models->defaultID : models->models.front().id;
    }
    settings.provider = CLIProvider::zephra;
    m_settingsStore->save(settings);
    // The saved settings are applied through settingsSaved, which restarts or defers as it would
    // for any other change.
    settingsSaved(std::move(done));
}

void AppModel::signedOut(Done done)
{
    // Signing out matters only when an account is required or the zephra provider is in use.
    if (!m_requiresAccount && m_settingsStore->load().provider != CLIProvider::zephra)
        return finish(done);
    // The ids are copied first because closeDetached erases entries from m_detached.
    std::vector<std::string> ids;
    for (const auto& [id, entry] : m_detached)
        ids.push_back(id);
    // The detached windows are closed through inTurn, each close given its next step as done.
    // After that the main session shuts down and setup is shown.
    inTurn(
        ids.size(), [this, ids](std::size_t index, Done next) { closeDetached(ids[index], std::move(next)); },
        [this, done = std::move(done)]() mutable {
            shutdownCurrent([this, done = std::move(done)] {
                setSession(nullptr);
                setNeedsSetup(true);
                finish(done);
            });
        });
}

void AppModel::shutdownCurrent(Done done)
{
    // The host and terminal are moved out and the fields reset at once, so code running while the
    // shutdown waits sees no current engine. The session is closed here but left in place; callers
    // replace it.
    auto host = std::move(m_host);
    m_host = nullptr;
    setCurrentSessionID(std::nullopt);
    if (m_session)
        m_session->close();
    auto terminal = std::move(m_terminal);
    m_terminal = nullptr;
    auto shutHost = [this, host, done = std::move(done)]() mutable {
        if (!host)
            return finish(done);
        offThread(
            [host](std::stop_token) {
                host->shutdown();
                return true;
            },
            [done = std::move(done)](bool) { finish(done); });
    };
    // The terminal tabs close before the host shuts down; without a terminal only the host is shut
    // down.
    if (terminal)
        return terminal->closeAll(std::move(shutHost));
    shutHost();
}

// MARK: - Detached session windows

void AppModel::detach(const std::string& id, const Path& project, std::function<void(std::optional<std::string>)> done)
{
    // An already detached session is only brought forward and answered with its id.
    if (m_detached.contains(id)) {
        setWindowToShow(id);
        return done(id);
    }
    // One engine per detached id: a second request while the first starts is refused.
    if (m_detaching.contains(id))
        return done(std::nullopt);
    // The main window's own session in the same folder is moved as it is into a detached window,
    // with no new engine. The main window then starts a fresh session in that folder, and done
    // gets the id once that start has finished.
    if (m_currentSessionID == id && m_host && m_session && m_project
        && ProjectPath::standardised(*m_project) == ProjectPath::standardised(project)) {
        m_detached[id] = DetachedSession { id, project, std::move(m_session), std::move(m_host), std::move(m_terminal) };
        m_session = nullptr;
        m_host = nullptr;
        m_terminal = nullptr;
        // The fields were changed directly, without setters, so both changes are announced here.
        emit detachedChanged();
        emit sessionChanged();
        setCurrentSessionID(std::nullopt);
        startSession(project, std::nullopt, [id, done = std::move(done)] { done(id); });
        return;
    }
    // Any other session detaches only for a scratch or trusted folder, since its engine is started
    // trusted.
    if (!isScratch(project) && !isTrustedFolder(project))
        return done(std::nullopt);
    auto broker = ApprovalBroker::make();
    // The entry marks a start in flight and holds its broker, so resolveDetachingApproval can
    // reach it.
    m_detaching[id] = broker;
    offThread([store = m_settingsStore, requiresAccount = m_requiresAccount](
                  std::stop_token) { return StartChecks::read(*store, requiresAccount); },
        [this, id, project, broker, done = std::move(done)](StartChecks checks) mutable {
            // The entry is removed only if it still holds this start's broker; any approval shown
            // for the id is cleared, and the caller gets nullopt.
            auto refuse = [this, id, broker](const std::function<void(std::optional<std::string>)>& answer) {
                auto found = m_detaching.find(id);
                if (found != m_detaching.end() && found->second == broker)
                    m_detaching.erase(found);
                if (m_detachingApproval && m_detachingApproval->sessionID == id)
                    setDetachingApproval(std::nullopt);
                answer(std::nullopt);
            };
            // Failed checks refuse without showing an error; the caller only gets nullopt.
            if (!checks.signedIn || checks.missing || checks.keyError)
                return refuse(done);
            // Until its window exists, what the engine asks while it starts is
            // shown by the window the user asked from.
            QPointer<AppModel> self(this);
            std::weak_ptr<ApprovalBroker> weakBroker = broker;
            broker->setOnChange([self, id, weakBroker](const std::optional<ApprovalRequest>& request) {
                if (!self)
                    return;
                auto found = self->m_detaching.find(id);
                if (found == self->m_detaching.end() || found->second != weakBroker.lock())
                    return;
                if (request)
                    self->setDetachingApproval(DetachingApproval { id, *request });
                else if (self->m_detachingApproval && self->m_detachingApproval->sessionID == id)
                    self->setDetachingApproval(std::nullopt);
            });
            auto terminal = makeTerminal(project);
            auto access
                = checks.settings.provider == CLIProvider::zephra && m_zephraAccess ? m_zephraAccess() : std::nullopt;
            auto stored = m_defaults->string(permissionModeKey);
            // Unlike the main start, the mode is not filtered here: only trusted or scratch
            // folders reach this point.
            auto mode = stored ? permissionModeFromText(*stored) : std::nullopt;
            // The engine starts trusted and resumes the id.
            SessionHostFactory::Request request { project, true, id, broker, checks.settings, checks.apiKey, access,
                terminal };
            offThread(
                [factory = m_factory, request = std::move(request), mode](std::stop_token token) {
                    return Started::make(*factory, request, mode, token);
                },
                [this, id, project, broker, terminal, refuse, done = std::move(done)](Started started) mutable {
                    if (!started.host)
                        return refuse(done);
                    detachStarted(id, project, broker, terminal, std::move(started.host), std::move(done));
                });
        });
}

void AppModel::detachStarted(const std::string& id, const Path& project, const std::shared_ptr<ApprovalBroker>& broker,
    const std::shared_ptr<TerminalTabs>& terminal, std::shared_ptr<SessionHost> host,
    std::function<void(std::optional<std::string>)> done)
{
    // Terminal history comes from the folder of the host's session id.
    terminal->restoreHistory(m_support / "terminal" / host->sessionID());
    auto session = makeSession(host, broker, terminal);
    // Started trusted and not as the main window, so no notice is shown or cleared.
    applyRememberedMode(session.get(), true, false, {});
    QPointer<AppModel> self(this);
    // A detached window's turn refreshes only its project's sidebar entry, not the main window's
    // session list.
    session->onTurnFinished = [self, project] {
        if (self)
            self->refreshSidebar(std::vector<Path> { project });
    };
    // The id moves from starting to detached, and the approval shown while it started is dropped.
    m_detaching.erase(id);
    if (m_detachingApproval && m_detachingApproval->sessionID == id)
        setDetachingApproval(std::nullopt);
    m_detached[id] = DetachedSession { id, project, session, host, terminal };
    emit detachedChanged();
    if (onSessionStarted)
        onSessionStarted(session.get(), id, project);
    done(id);
}

void AppModel::resolveDetachingApproval(bool allow)
{
    // Without a shown approval there is nothing to resolve.
    if (!m_detachingApproval)
        return;
    auto found = m_detaching.find(m_detachingApproval->sessionID);
    // If the start has already ended, the answer goes nowhere.
    if (found != m_detaching.end())
        found->second->resolve(m_detachingApproval->request.id, allow);
}

void AppModel::closeDetached(const std::string& id, Done done)
{
    auto found = m_detached.find(id);
    // An id with no window still announces a change and completes; deletions call this for ids
    // that were never detached.
    if (found == m_detached.end()) {
        emit detachedChanged();
        return finish(done);
    }
    // The entry is removed and announced before the shutdown, so a second close of the same id
    // finds nothing.
    auto entry = std::move(found->second);
    m_detached.erase(found);
    emit detachedChanged();
    entry.session->close();
    // Order: session closed, terminal tabs closed, host shut down on a worker, then that project's
    // sidebar refreshed before done.
    auto shutHost = [this, host = entry.host, project = entry.project, done = std::move(done)]() mutable {
        offThread(
            [host](std::stop_token) {
                host->shutdown();
                return true;
            },
            [this, project, done = std::move(done)](bool) mutable {
                refreshSidebar(std::vector<Path> { project }, std::move(done));
            });
    };
    if (entry.terminal)
        return entry.terminal->closeAll(std::move(shutHost));
    shutHost();
}

// MARK: - Housekeeping of stored sessions

void AppModel::renameSession(const std::string& id, const Path& project, const std::string& title, Done done)
{
    // The current project goes through its host; any other project goes through the catalog
    // directly.
    if (isCurrent(project))
        return renameSession(id, title, std::move(done));
    offThread(
        [catalog = m_catalog, id, project, title](std::stop_token) -> std::optional<std::string> {
            try {
                catalog->rename(id, project, title);
                return std::nullopt;
            } catch (const std::exception& error) {
                return describe(error);
            }
        },
        [this, project, done = std::move(done)](std::optional<std::string> failure) mutable {
            setSessionListError(failure);
            if (failure)
                return finish(done);
            refreshSidebar(std::vector<Path> { project }, std::move(done));
        });
}

void AppModel::deleteSession(const std::string& id, const Path& project, Done done)
{
    closeDetached(id, [this, id, project, done = std::move(done)]() mutable {
        // Once any detached window is closed, a session of the current project is deleted through
        // the host path, which handles the open session.
        if (isCurrent(project))
            return deleteSession(id, std::move(done));
        offThread(
            [catalog = m_catalog, id, project](std::stop_token) -> std::optional<std::string> {
                try {
                    catalog->remove(id, project);
                    return std::nullopt;
                } catch (const std::exception& error) {
                    return describe(error);
                }
            },
            [this, id, project, done = std::move(done)](std::optional<std::string> failure) mutable {
                setSessionListError(failure);
                if (failure)
                    return finish(done);
                refreshSidebar(std::vector<Path> { project }, [this, id, done = std::move(done)] {
                    forgetMarks({ id });
                    finish(done);
                });
            });
    });
}

void AppModel::deleteSessions(std::vector<SidebarSection::Entry> entries, Done done)
{
    // The entries are held by a shared_ptr, so every step's lambda copy reads the same vector.
    // Each delete completes through next.
    auto list = std::make_shared<std::vector<SidebarSection::Entry>>(std::move(entries));
    inTurn(
        list->size(),
        [this, list](std::size_t index, Done next) {
            const auto& entry = (*list)[index];
            deleteSession(entry.id, entry.project(), std::move(next));
        },
        std::move(done));
}

void AppModel::forkSession(const std::string& id, const Path& project, Done done)
{
    // The fork's title is the source's listed title, or the default base, with a suffix; for
    // example, "Plano" gives "Plano (bifurcada)".
    std::string base = "Conversa";
    auto listed = m_sessionsByPath.find(ProjectPath::standardised(project));
    if (listed != m_sessionsByPath.end()) {
        auto found = std::find_if(listed->second.begin(), listed->second.end(), [&](const SessionSummary& s) { return s.id == id; });
        if (found != listed->second.end())
            base = found->title;
    }
    offThread(
        [catalog = m_catalog, id, project, title = base + " (bifurcada)"](std::stop_token) {
            std::pair<std::optional<std::string>, std::optional<std::string>> result; // new id, failure
            try {
                result.first = catalog->fork(id, project, title);
            } catch (const std::exception& error) {
                result.second = describe(error);
            }
            return result;
        },
        [this, project, done = std::move(done)](std::pair<std::optional<std::string>, std::optional<std::string>> result) mutable {
            setSessionListError(result.second);
            // Without a new id any error is shown and nothing opens; a successful fork clears the
            // list error.
            if (!result.first)
                return finish(done);
            // After the refresh the fork opens through openSession, which may still ask for trust
            // or for confirmation to interrupt.
            refreshSidebar(std::vector<Path> { project },
                [this, id = *result.first, project, done = std::move(done)]() mutable { openSession(id, project, std::move(done)); });
        });
}

void AppModel::closeProject(Done done)
{
    // The project, session, list and error are cleared only once the shutdown has completed.
    shutdownCurrent([this, done = std::move(done)] {
        setProject(std::nullopt);
        setSession(nullptr);
        setSessionList({});
        setStartError(std::nullopt);
        finish(done);
    });
}

} // namespace zephra
