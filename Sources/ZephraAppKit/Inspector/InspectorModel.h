#pragma once

#include "ZephraAppKit/Inspector/ConnectorSummary.h"
#include "ZephraAppKit/Inspector/ContextSlices.h"
#include "ZephraAppKit/Inspector/GitChangesProvider.h"
#include "ZephraAppKit/Inspector/GitHead.h"
#include "ZephraAppKit/Inspector/InspectedSession.h"
#include "ZephraAppKit/Inspector/InspectorClock.h"
#include "ZephraAppKit/Inspector/KeyedListModel.h"
#include "ZephraAppKit/Inspector/PullRequestsProvider.h"
#include "ZephraModelKit/Support/TaskScope.h"

#include <QAbstractListModel>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QVariant>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace zephra {

// The session inspector's model: the session's environment, context use and
// connectors, mirrored from the session, and the working tree's changes and
// the branch's open pull requests, read by refresh passes while started:
// at the start, when the session's workspace or worktree changes, when the
// window becomes active again and every 30 s while it is active. Passes
// never overlap; requests during one make exactly one more; a generation
// counter drops whatever belongs to an earlier start. Readers run on the
// model's own threads; everything else lives on the GUI thread.
class InspectorModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString projectName READ projectName NOTIFY environmentChanged)
    Q_PROPERTY(QString projectPath READ projectPath NOTIFY environmentChanged)
    Q_PROPERTY(QVariant branch READ branchValue NOTIFY environmentChanged)
    Q_PROPERTY(QVariant worktreeName READ worktreeNameValue NOTIFY environmentChanged)
    Q_PROPERTY(QString model READ modelValue NOTIFY environmentChanged)
    Q_PROPERTY(QVariant context READ contextValue NOTIFY contextChanged)
    Q_PROPERTY(QUrl projectURL READ projectURL NOTIFY environmentChanged)
    Q_PROPERTY(QAbstractListModel* connectors READ connectorList CONSTANT)
    Q_PROPERTY(bool connectorsNeedAttention READ connectorsNeedAttention NOTIFY connectorsChanged)
    Q_PROPERTY(QString changesState READ changesState NOTIFY changesChanged)
    Q_PROPERTY(qint64 changesTotal READ changesTotal NOTIFY changesChanged)
    Q_PROPERTY(QAbstractListModel* changedFiles READ changedFileList CONSTANT)
    Q_PROPERTY(bool pullRequestsKnown READ pullRequestsKnown NOTIFY pullRequestsChanged)
    Q_PROPERTY(QAbstractListModel* pullRequests READ pullRequestList CONSTANT)

public:
    struct Environment {
        std::string projectName;
        std::filesystem::path projectPath;
        std::optional<std::string> branch;
        std::optional<std::string> worktreeName;
        std::string model;
        bool operator==(const Environment&) const = default;
    };

    using BranchReader = std::function<std::optional<GitHead::Head>(const std::filesystem::path&)>;

    static constexpr std::chrono::milliseconds refreshInterval { 30000 };

    // `session` must outlive the model (the session view owns both).
    InspectorModel(InspectedSession* session, std::filesystem::path project, GitChangesProvider git,
        PullRequestsProvider prs, BranchReader branchReader = GitHead::head,
        InspectorClock clock = systemInspectorClock(), QObject* parent = nullptr);
    ~InspectorModel() override;

    // The app's readers: git over the system runner with 8 files and 3 s per
    // command, gh with 3 s.
    static std::unique_ptr<InspectorModel> standard(InspectedSession* session, std::filesystem::path project,
        QObject* parent = nullptr);

    const Environment& environment() const { return m_environment; }
    const std::optional<ContextSlices>& context() const { return m_context; }
    const std::vector<ConnectorSummary>& connectors() const { return m_connectors->rows(); }
    const std::optional<GitChanges>& changes() const { return m_changes; }
    const std::optional<std::vector<PullRequest>>& pullRequests() const { return m_pullRequests; }

    // Shows readings made elsewhere as a pass would apply them: a prepared
    // model (snapshots) that is never started.
    void present(std::optional<GitChanges> changes, std::optional<std::string> branch,
        std::optional<std::vector<PullRequest>> pullRequests);

    Q_INVOKABLE void start();
    Q_INVOKABLE void stop();
    Q_INVOKABLE void setActive(bool active);

    bool isStarted() const { return m_isStarted; }
    bool isRefreshing() const { return m_isRefreshing; }
    std::uint64_t generation() const { return m_generation; }

    QString projectName() const;
    QString projectPath() const;
    QVariant branchValue() const;
    QVariant worktreeNameValue() const;
    QString modelValue() const;
    QVariant contextValue() const;
    // The project folder itself, for the desktop (its shown path may picture control characters).
    QUrl projectURL() const;
    QAbstractListModel* connectorList() const { return m_connectors.get(); }
    bool connectorsNeedAttention() const;
    QString changesState() const;
    qint64 changesTotal() const;
    QAbstractListModel* changedFileList() const { return m_changedFiles.get(); }
    bool pullRequestsKnown() const { return m_pullRequests.has_value(); }
    QAbstractListModel* pullRequestList() const { return m_pullRequestRows.get(); }

signals:
    void environmentChanged();
    void contextChanged();
    void connectorsChanged();
    void changesChanged();
    void pullRequestsChanged();
    // A refresh pass ended, whether its results were applied or not.
    void passFinished();

private:
    struct RefreshTask {
        std::stop_source stop;
        std::uint64_t generation = 0;
    };
    struct PassResult {
        GitChanges changes;
        std::optional<std::string> branch;
        std::optional<std::vector<PullRequest>> pullRequests;
    };

    static PassResult read(const GitChangesProvider& git, const PullRequestsProvider& prs,
        const BranchReader& branchReader, const std::filesystem::path& folder,
        const std::optional<std::string>& worktreeBranch, std::stop_token token);

    void requestRefresh();
    void spawnRefresh();
    void runRefresh(const std::shared_ptr<RefreshTask>& task);
    void beginPass(const std::shared_ptr<RefreshTask>& task);
    void finishPass(const std::shared_ptr<RefreshTask>& task, std::uint64_t generation,
        const std::optional<WorktreeInfo>& worktree, PassResult result);
    void endTask(const std::shared_ptr<RefreshTask>& task);
    void mirrorSession();
    void observeSession(std::uint64_t generation);
    void forgetSession();
    void sessionDidChange(std::uint64_t generation);
    void updateTimer();

    void setEnvironment(Environment value);
    void setContext(std::optional<ContextSlices> value);
    void setConnectors(const std::vector<ConnectorSummary>& value);
    void setChanges(std::optional<GitChanges> value);
    void setPullRequests(std::optional<std::vector<PullRequest>> value);

    Environment m_environment;
    std::optional<ContextSlices> m_context;
    std::optional<GitChanges> m_changes;
    std::optional<std::vector<PullRequest>> m_pullRequests;
    std::unique_ptr<KeyedListModel<ConnectorSummary>> m_connectors;
    std::unique_ptr<KeyedListModel<ChangedFile>> m_changedFiles;
    std::unique_ptr<KeyedListModel<PullRequest>> m_pullRequestRows;

    QPointer<InspectedSession> m_session;
    std::filesystem::path m_project;
    GitChangesProvider m_git;
    PullRequestsProvider m_prs;
    BranchReader m_branchReader;
    InspectorClock m_clock;

    std::optional<std::string> m_readBranch;
    bool m_isRefreshing = false;
    bool m_refreshAgain = false;
    std::shared_ptr<RefreshTask> m_automaticRefresh;
    std::unique_ptr<InspectorTicker> m_timer;
    bool m_isStarted = false;
    bool m_isActive = true;
    std::uint64_t m_generation = 0;
    std::int64_t m_seenWorkspaceChanges = 0;
    std::optional<WorktreeInfo> m_seenWorktree;
    bool m_sessionChangePending = false;
    std::vector<QMetaObject::Connection> m_sessionConnections;

    TaskScope m_scope; // last: its end stops and joins a running pass first
};

} // namespace zephra
