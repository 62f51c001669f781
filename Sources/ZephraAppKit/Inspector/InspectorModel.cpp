/*
 * Backs the inspector's views with a Qt object that mirrors an inspected session and reads git
 * state off the GUI thread. start arms session observation, a repeating timer while the model is
 * active, and a first refresh. Each refresh pass runs read on the task scope (changes, branch,
 * open pull requests) and posts the result to finishPass on the GUI thread. A generation counter,
 * raised by start and stop, makes results and notifications from an earlier run be ignored.
 * m_isRefreshing and m_refreshAgain let one pass run at a time and fold the requests made during
 * it into one more pass. Published values signal only when they change.
 */
#include "ZephraAppKit/Inspector/InspectorModel.h"
#include "ZephraAppKit/Support/ObservedValue.h"
#include "ZephraModelKit/Support/VisibleText.h"

#include "ZephraAppKit/Inspector/InspectorFormat.h"
#include "ZephraAppKit/Inspector/SystemCommandRunner.h"

#include <QFile>
#include <QVariantMap>

#include <algorithm>

namespace zephra {

namespace {

QString text(std::string_view value)
{
    return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size()));
}

// Project text as the views show it: nothing in it is taken as layout.
QString shown(std::string_view value)
{
    return text(VisibleText::shown(value, VisibleText::pictures));
}

QVariant optionalNumber(const std::optional<std::int64_t>& value)
{
    return value ? QVariant(static_cast<qint64>(*value)) : QVariant();
}

std::string lastComponent(const std::filesystem::path& folder)
{
    auto normal = folder.lexically_normal();
    // "/p/app/" normalises to a path with an empty filename and becomes "/p/app", giving "app".
    // "/" has no relative path and gives an empty name.
    if (!normal.has_filename() && normal.has_relative_path())
        normal = normal.parent_path();
    return normal.filename().string();
}

const char* kindName(ConnectorSummary::State::Kind kind)
{
    switch (kind) {
    case ConnectorSummary::State::Kind::connected:
        return "connected";
    case ConnectorSummary::State::Kind::failed:
        return "failed";
    case ConnectorSummary::State::Kind::needsLogin:
        return "needsLogin";
    }
    // Reached only for a value outside the named kinds.
    return "connected";
}

std::unique_ptr<KeyedListModel<ConnectorSummary>> connectorRows()
{
    using Row = ConnectorSummary;
    return std::make_unique<KeyedListModel<Row>>([](const Row& row) { return row.name; },
        std::vector<KeyedListModel<Row>::Role> {
            { "name", [](const Row& row) { return QVariant(shown(row.name)); } },
            { "kind", [](const Row& row) { return QVariant(QString::fromLatin1(kindName(row.state.kind))); } },
            { "tools", [](const Row& row) { return QVariant(row.state.tools); } },
            { "message", [](const Row& row) { return QVariant(shown(row.state.message)); } },
            { "needsAttention", [](const Row& row) { return QVariant(row.state.needsAttention()); } },
        });
}

std::unique_ptr<KeyedListModel<ChangedFile>> changedFileRows()
{
    using Row = ChangedFile;
    // "src/ui/a.cpp" gives the folder "src/ui" and the name "a.cpp"; a path without "/" has an
    // empty folder.
    auto folderOf = [](const Row& row) {
        auto slash = row.path.rfind('/');
        return slash == std::string::npos ? std::string() : row.path.substr(0, slash);
    };
    auto nameOf = [](const Row& row) {
        auto slash = row.path.rfind('/');
        return slash == std::string::npos ? row.path : row.path.substr(slash + 1);
    };
    return std::make_unique<KeyedListModel<Row>>([](const Row& row) { return row.path; },
        std::vector<KeyedListModel<Row>::Role> {
            { "path", [](const Row& row) { return QVariant(shown(row.path)); } },
            { "name", [nameOf](const Row& row) { return QVariant(shown(nameOf(row))); } },
            { "folder", [folderOf](const Row& row) { return QVariant(shown(folderOf(row))); } },
            { "added", [](const Row& row) { return optionalNumber(row.added); } },
            { "removed", [](const Row& row) { return optionalNumber(row.removed); } },
            { "untracked", [](const Row& row) { return QVariant(row.untracked); } },
        });
}

std::unique_ptr<KeyedListModel<PullRequest>> pullRequestRows()
{
    using Row = PullRequest;
    // Pull request rows are keyed by their number written as text.
    return std::make_unique<KeyedListModel<Row>>([](const Row& row) { return std::to_string(row.number); },
        std::vector<KeyedListModel<Row>::Role> {
            { "number", [](const Row& row) { return QVariant(static_cast<qint64>(row.number)); } },
            { "title", [](const Row& row) { return QVariant(shown(row.title)); } },
            { "url", [](const Row& row) { return QVariant(text(row.url.text())); } },
            { "isDraft", [](const Row& row) { return QVariant(row.isDraft); } },
        });
}

} // namespace

InspectorModel::InspectorModel(InspectedSession* session, std::filesystem::path project, GitChangesProvider git,
    PullRequestsProvider prs, BranchReader branchReader, InspectorClock clock, QObject* parent)
    : QObject(parent)
    , m_connectors(connectorRows())
    , m_changedFiles(changedFileRows())
    , m_pullRequestRows(pullRequestRows())
    , m_session(session)
    , m_project(std::move(project))
    , m_git(std::move(git))
    , m_prs(std::move(prs))
    , m_branchReader(branchReader ? std::move(branchReader) : BranchReader(GitHead::head))
    , m_clock(clock ? std::move(clock) : systemInspectorClock())
{
    // The session's current values are recorded, so the first session change is compared against
    // them rather than counted as new.
    if (m_session) {
        m_seenWorkspaceChanges = m_session->workspaceChanges();
        m_seenWorktree = m_session->worktree();
    }
    // The first reading of the session, quietly: nobody observes yet.
    const QSignalBlocker blocker(this);
    mirrorSession();
}

InspectorModel::~InspectorModel()
{
    // The timer goes first so that no tick requests a refresh during teardown. A running pass is
    // then asked to stop.
    m_timer.reset();
    if (m_automaticRefresh)
        m_automaticRefresh->stop.request_stop();
    forgetSession();
}

std::unique_ptr<InspectorModel> InspectorModel::standard(InspectedSession* session, std::filesystem::path project,
    QObject* parent)
{
    auto runner = std::make_shared<SystemCommandRunner>();
    // One system command runner is shared by both providers, with at most 8 changed files and a
    // timeout of 3.0 for each command.
    return std::make_unique<InspectorModel>(session, std::move(project), GitChangesProvider(runner, 8, 3.0),
        PullRequestsProvider(runner, 3.0), GitHead::head, systemInspectorClock(), parent);
}

// MARK: - Lifecycle

void InspectorModel::start()
{
    if (m_isStarted)
        return;
    m_isStarted = true;
    // A new generation makes any pass result or queued notification from before this start be
    // ignored.
    ++m_generation;
    if (m_session) {
        m_seenWorkspaceChanges = m_session->workspaceChanges();
        m_seenWorktree = m_session->worktree();
    }
    mirrorSession();
    observeSession(m_generation);
    updateTimer();
    requestRefresh();
}

void InspectorModel::stop()
{
    if (!m_isStarted)
        return;
    m_isStarted = false;
    // Raising the generation lets a pass that is still running finish without publishing its
    // result.
    ++m_generation;
    m_refreshAgain = false;
    m_timer.reset();
    // The queued or running task is asked to stop. m_isRefreshing stays set until that pass's
    // finishPass arrives.
    if (m_automaticRefresh) {
        m_automaticRefresh->stop.request_stop();
        m_automaticRefresh.reset();
    }
    forgetSession();
}

void InspectorModel::setActive(bool active)
{
    if (!active) {
        m_isActive = false;
        updateTimer();
        return;
    }
    bool wasActive = m_isActive;
    m_isActive = true;
    updateTimer();
    // A refresh is requested only on the change to active, so repeated setActive(true) calls do
    // not each start one.
    if (!wasActive && m_isStarted)
        requestRefresh();
}

void InspectorModel::updateTimer()
{
    if (!m_isStarted || !m_isActive) {
        m_timer.reset();
        return;
    }
    // An existing timer is kept, so its rhythm is not restarted.
    if (m_timer)
        return;
    // The QPointer lets a tick notice that the model is gone.
    QPointer<InspectorModel> self(this);
    m_timer = m_clock(refreshInterval, [self] {
        if (self && self->m_isStarted)
            self->requestRefresh();
    });
}

// MARK: - Refresh passes

void InspectorModel::requestRefresh()
{
    // During a pass the request is remembered and served once the pass ends. Otherwise a task is
    // spawned, unless one is already queued.
    if (m_isRefreshing)
        m_refreshAgain = true;
    else if (!m_automaticRefresh)
        spawnRefresh();
}

void InspectorModel::spawnRefresh()
{
    auto task = std::make_shared<RefreshTask>();
    task->generation = m_generation;
    m_automaticRefresh = task;
    QPointer<InspectorModel> self(this);
    // The call is queued, so the pass starts from the event loop and not inside the caller, such
    // as start.
    QMetaObject::invokeMethod(
        this,
        [self, task] {
            if (self)
                self->runRefresh(task);
        },
        Qt::QueuedConnection);
}

void InspectorModel::runRefresh(const std::shared_ptr<RefreshTask>& task)
{
    if (task->stop.stop_requested()) {
        endTask(task);
        return;
    }
    // Reached when a task was queued while a pass was still running; the request then waits for
    // that pass.
    if (m_isRefreshing) {
        m_refreshAgain = true;
        endTask(task);
        return;
    }
    m_isRefreshing = true;
    beginPass(task);
}

void InspectorModel::beginPass(const std::shared_ptr<RefreshTask>& task)
{
    // The flag is cleared at the start, so requests arriving during this pass lead to another one.
    m_refreshAgain = false;
    auto generation = m_generation;
    // The worktree, folder and branch are captured on the GUI thread. The task body sees only
    // these copies, along with copies of the providers and the branch reader.
    auto worktree = m_session ? m_session->worktree() : std::nullopt;
    auto folder = worktree ? worktree->path : m_project;
    auto worktreeBranch = worktree ? std::optional<std::string>(worktree->branch) : std::nullopt;
    QPointer<InspectorModel> self(this);
    m_scope.spawn([self, task, generation, worktree, folder, worktreeBranch, git = m_git, prs = m_prs,
                      reader = m_branchReader](std::stop_token scopeStop) mutable {
        // Links the scope's stop to the task's own stop source, so read sees either one.
        std::stop_callback link(scopeStop, [task] { task->stop.request_stop(); });
        auto result = read(git, prs, reader, folder, worktreeBranch, task->stop.get_token());
        // The model's end joins this body before the object goes, so the
        // posted call either runs on a live model or is dropped with it.
        QMetaObject::invokeMethod(
            self.data(),
            [self, task, generation, worktree, result = std::move(result)]() mutable {
                if (self)
                    self->finishPass(task, generation, worktree, std::move(result));
            },
            Qt::QueuedConnection);
    });
}

InspectorModel::PassResult InspectorModel::read(const GitChangesProvider& git, const PullRequestsProvider& prs,
    const BranchReader& branchReader, const std::filesystem::path& folder,
    const std::optional<std::string>& worktreeBranch, std::stop_token token)
{
    PassResult result { git.changes(folder, token), std::nullopt, std::nullopt };
    std::optional<std::string> askFor;
    // A folder outside any repository still shows the worktree's branch but asks for no pull
    // requests. A worktree branch wins over the branch read from HEAD. A detached head is shown by
    // its short id but asks for no pull requests.
    if (result.changes.kind == GitChanges::Kind::notARepository) {
        result.branch = worktreeBranch;
    } else if (worktreeBranch) {
        result.branch = worktreeBranch;
        askFor = worktreeBranch;
    } else if (auto head = branchReader(folder)) {
        result.branch = head->name;
        if (head->kind == GitHead::Head::Kind::branch)
            askFor = head->name;
    }
    // Skipped once stopped; pullRequests then stays absent.
    if (askFor && !token.stop_requested())
        result.pullRequests = prs.openPullRequests(*askFor, folder, token);
    return result;
}

void InspectorModel::finishPass(const std::shared_ptr<RefreshTask>& task, std::uint64_t generation,
    const std::optional<WorktreeInfo>& worktree, PassResult result)
{
    // A cancelled pass publishes nothing and starts no follow-up on this task.
    bool cancelled = task->stop.stop_requested();
    if (!cancelled) {
        // A result from an earlier generation is dropped, but the pass still serves any pending
        // request below.
        if (generation == m_generation) {
            setChanges(std::move(result.changes));
            // With a worktree, mirrorSession takes the branch from the session, so only a branch
            // read without one is kept.
            if (!worktree)
                m_readBranch = result.branch;
            setPullRequests(std::move(result.pullRequests));
            mirrorSession();
        }
        // Requests that arrived during the pass run as a new pass on the same task, without going
        // through the event queue, and m_isRefreshing stays set.
        if (m_refreshAgain) {
            emit passFinished();
            beginPass(task);
            return;
        }
    }
    m_isRefreshing = false;
    if (m_refreshAgain) {
        m_refreshAgain = false;
        // This covers a stop followed by a start while the old pass still runs: start's request
        // was kept in m_refreshAgain, and the cancelled pass now spawns a fresh task for it.
        if (m_isStarted && !m_automaticRefresh)
            spawnRefresh();
    }
    endTask(task);
    emit passFinished();
}

void InspectorModel::present(std::optional<GitChanges> changes, std::optional<std::string> branch,
    std::optional<std::vector<PullRequest>> pullRequests)
{
    setChanges(std::move(changes));
    m_readBranch = std::move(branch);
    setPullRequests(std::move(pullRequests));
    mirrorSession();
}

void InspectorModel::endTask(const std::shared_ptr<RefreshTask>& task)
{
    // Only the recorded task of the current generation is cleared, so a task from before a stop
    // and start leaves the newer one in place.
    if (m_generation == task->generation && m_automaticRefresh == task)
        m_automaticRefresh.reset();
}

// MARK: - Following the session

void InspectorModel::mirrorSession()
{
    Environment environment;
    environment.projectName = lastComponent(m_project);
    environment.projectPath = m_project;
    std::optional<ContextSlices> context;
    std::vector<ConnectorSummary> connectors;
    if (m_session) {
        // A session worktree supplies the branch and the worktree name; otherwise the branch last
        // read from git is shown.
        if (auto worktree = m_session->worktree()) {
            environment.branch = worktree->branch;
            environment.worktreeName = worktree->name;
        } else {
            environment.branch = m_readBranch;
        }
        environment.model = m_session->modelName();
        if (auto meter = m_session->context())
            context = ContextSlices::from(*meter);
        connectors = m_session->connectors();
    } else {
        environment.branch = m_readBranch;
    }
    setEnvironment(std::move(environment));
    setContext(context);
    setConnectors(connectors);
}

void InspectorModel::observeSession(std::uint64_t generation)
{
    forgetSession();
    if (!m_session)
        return;
    // notify captures the generation at arming. The connections use this model as their context,
    // so they end with it.
    auto notify = [this, generation] {
        // One notification per arming; the handling runs as its own event.
        if (m_sessionChangePending)
            return;
        // The flag stays set until sessionDidChange runs, so a burst of signals within one event
        // is handled once.
        m_sessionChangePending = true;
        QPointer<InspectorModel> self(this);
        QMetaObject::invokeMethod(
            this,
            [self, generation] {
                if (self)
                    self->sessionDidChange(generation);
            },
            Qt::QueuedConnection);
    };
    const InspectedSession* session = m_session.data();
    m_sessionConnections = {
        connect(session, &InspectedSession::workspaceChangesChanged, this, notify),
        connect(session, &InspectedSession::worktreeChanged, this, notify),
        connect(session, &InspectedSession::contextChanged, this, notify),
        connect(session, &InspectedSession::connectorsChanged, this, notify),
        connect(session, &InspectedSession::modelNameChanged, this, notify),
    };
}

void InspectorModel::forgetSession()
{
    for (const auto& connection : m_sessionConnections)
        disconnect(connection);
    m_sessionConnections.clear();
    // Clearing the flag lets the next arming queue again. A handling that is already queued is
    // dropped by its generation check.
    m_sessionChangePending = false;
}

void InspectorModel::sessionDidChange(std::uint64_t generation)
{
    // A notification queued before a stop or a restart ends here, leaving the flag as
    // forgetSession set it.
    if (!m_isStarted || generation != m_generation)
        return;
    m_sessionChangePending = false;
    mirrorSession();
    if (!m_session)
        return;
    auto workspaceChanges = m_session->workspaceChanges();
    auto worktree = m_session->worktree();
    // Only a new workspace-change count or a different worktree asks for a refresh; a change of
    // model, context or connectors is only mirrored.
    bool changed = workspaceChanges != m_seenWorkspaceChanges || worktree != m_seenWorktree;
    m_seenWorkspaceChanges = workspaceChanges;
    m_seenWorktree = worktree;
    if (changed && m_isStarted)
        requestRefresh();
}

// MARK: - Published values

void InspectorModel::setEnvironment(Environment value)
{
    if (assignChanged(m_environment, std::move(value)))
        emit environmentChanged();
}

void InspectorModel::setContext(std::optional<ContextSlices> value)
{
    if (assignChanged(m_context, value))
        emit contextChanged();
}

void InspectorModel::setConnectors(const std::vector<ConnectorSummary>& value)
{
    // Whole row lists are compared, so an unchanged list neither replaces rows nor signals.
    if (value == m_connectors->rows())
        return;
    m_connectors->replace(value);
    emit connectorsChanged();
}

void InspectorModel::setChanges(std::optional<GitChanges> value)
{
    if (!assignChanged(m_changes, std::move(value)))
        return;
    // An absent value, shown as loading, leaves no rows.
    m_changedFiles->replace(m_changes ? m_changes->files : std::vector<ChangedFile> {});
    emit changesChanged();
}

void InspectorModel::setPullRequests(std::optional<std::vector<PullRequest>> value)
{
    if (!assignChanged(m_pullRequests, std::move(value)))
        return;
    m_pullRequestRows->replace(m_pullRequests.value_or(std::vector<PullRequest> {}));
    emit pullRequestsChanged();
}

// MARK: - Properties for the views

QString InspectorModel::projectName() const
{
    return shown(m_environment.projectName);
}

QString InspectorModel::projectPath() const
{
    return shown(m_environment.projectPath.string());
}

QUrl InspectorModel::projectURL() const
{
    // decodeName turns the path's bytes into a QString the way local file names are decoded.
    return QUrl::fromLocalFile(QFile::decodeName(QByteArray::fromStdString(m_environment.projectPath.string())));
}

bool InspectorModel::connectorsNeedAttention() const
{
    const auto& rows = m_connectors->rows();
    return std::any_of(rows.begin(), rows.end(), [](const auto& row) { return row.state.needsAttention(); });
}

QVariant InspectorModel::branchValue() const
{
    // An absent branch gives an invalid QVariant.
    return m_environment.branch ? QVariant(shown(*m_environment.branch)) : QVariant();
}

QVariant InspectorModel::worktreeNameValue() const
{
    return m_environment.worktreeName ? QVariant(shown(*m_environment.worktreeName)) : QVariant();
}

QString InspectorModel::modelValue() const
{
    return text(m_environment.model);
}

QVariant InspectorModel::contextValue() const
{
    if (!m_context)
        return {};
    const auto& c = *m_context;
    return QVariantMap {
        { "system", static_cast<qint64>(c.system) },
        { "tools", static_cast<qint64>(c.tools) },
        { "conversation", static_cast<qint64>(c.conversation) },
        { "cached", static_cast<qint64>(c.cached) },
        { "free", static_cast<qint64>(c.free) },
        { "used", static_cast<qint64>(c.used) },
        { "window", static_cast<qint64>(c.window) },
        { "compactAt", optionalNumber(c.compactAt) },
        { "percent", static_cast<qint64>(c.percent) },
    };
}

QString InspectorModel::changesState() const
{
    // No reading yet reads as "loading".
    if (!m_changes)
        return QStringLiteral("loading");
    switch (m_changes->kind) {
    case GitChanges::Kind::files:
        return QStringLiteral("files");
    case GitChanges::Kind::notARepository:
        return QStringLiteral("notARepository");
    case GitChanges::Kind::unavailable:
        return QStringLiteral("unavailable");
    case GitChanges::Kind::tooMany:
        return QStringLiteral("tooMany");
    }
    return QStringLiteral("unavailable");
}

qint64 InspectorModel::changesTotal() const
{
    return m_changes ? static_cast<qint64>(m_changes->total) : 0;
}

} // namespace zephra
