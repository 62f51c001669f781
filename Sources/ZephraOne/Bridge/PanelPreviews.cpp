/*
 * Turns QVariantMap descriptions from QML into the real terminal and inspector models, and builds
 * live ones over the process's current folder. Each prepared model is filled through its normal
 * constructors or present(); prepared inspectors get a command runner that runs nothing and are
 * never started. Every returned object is set to JavaScript ownership, so the QML engine deletes
 * it once no script holds it.
 */
#include "ZephraOne/Bridge/PanelPreviews.h"

#include "ZephraAppKit/Inspector/FixedInspectedSession.h"
#include "ZephraAppKit/Inspector/InspectorModel.h"
#include "ZephraAppKit/Inspector/SystemCommandRunner.h"
#include "ZephraAppKit/Terminal/ShellIntegration.h"
#include "ZephraAppKit/Terminal/TerminalTabs.h"
#include "ZephraCodeKit/Settings/AppLocations.h"

#include <QDir>
#include <QQmlEngine>
#include <QVariantList>

namespace zephra {

namespace {

QObject* handedToJavaScript(QObject* object)
{
    // Ownership is set explicitly, so the engine's garbage collector deletes the object whatever
    // defaults would apply.
    QQmlEngine::setObjectOwnership(object, QQmlEngine::JavaScriptOwnership);
    return object;
}

std::optional<std::int64_t> optionalNumber(const QVariantMap& map, const char* key)
{
    // A missing key and an explicit null both give nullopt. Anything else goes through toLongLong,
    // so {"added": 3} gives 3, and a non-numeric string gives 0.
    auto value = map.value(key);
    if (!value.isValid() || value.isNull())
        return std::nullopt;
    return value.toLongLong();
}

TerminalState stateFrom(const QVariantMap& tab)
{
    // A missing state reads as "idle", and an unknown name also falls through to idle.
    auto name = tab.value("state", "idle").toString();
    if (name == "running")
        return TerminalState::running(tab.value("record", 1).toLongLong());
    if (name == "exited") {
        auto status = optionalNumber(tab, "exitStatus");
        // The status is narrowed to 32 bits. A missing or null status gives an exited state with
        // no status.
        return TerminalState::exited(status ? std::optional<std::int32_t>(static_cast<std::int32_t>(*status)) : std::nullopt);
    }
    if (name == "typing")
        return TerminalState::typing();
    if (name == "starting")
        return TerminalState::starting();
    return TerminalState::idle();
}

ConnectorSummary connectorFrom(const QVariantMap& map)
{
    // Any state other than "failed" or "needsLogin", including a missing one, counts as connected,
    // with "tools" as the count (0 when absent).
    auto state = map.value("state").toString();
    ConnectorSummary summary { map.value("name").toString().toStdString(), {} };
    if (state == "failed")
        summary.state = ConnectorSummary::State::failed(map.value("message").toString().toStdString());
    else if (state == "needsLogin")
        summary.state = ConnectorSummary::State::needsLogin();
    else
        summary.state = ConnectorSummary::State::connected(map.value("tools").toInt());
    return summary;
}

std::optional<GitChanges> changesFrom(const QVariant& value)
{
    // A missing or null "changes" gives nullopt, which is distinct from an empty list.
    if (!value.isValid() || value.isNull())
        return std::nullopt;
    auto map = value.toMap();
    auto kind = map.value("kind").toString();
    if (kind == "notARepository")
        return GitChanges::notARepository();
    if (kind == "unavailable")
        return GitChanges::unavailable();
    if (kind == "tooMany")
        return GitChanges::tooMany();
    // Any other kind, including a missing one, is read as a listed set of files.
    std::vector<ChangedFile> files;
    for (const auto& entry : map.value("files").toList()) {
        auto file = entry.toMap();
        files.push_back({ file.value("path").toString().toStdString(), optionalNumber(file, "added"),
            optionalNumber(file, "removed"), file.value("untracked").toBool() });
    }
    // The total defaults to the number of files given, so a fixture may claim more than it lists:
    // two files with total 40.
    auto total = map.value("total", static_cast<qint64>(files.size())).toLongLong();
    return GitChanges::listed(std::move(files), total);
}

std::optional<std::vector<PullRequest>> pullRequestsFrom(const QVariant& value)
{
    if (!value.isValid() || value.isNull())
        return std::nullopt;
    std::vector<PullRequest> pulls;
    for (const auto& entry : value.toList()) {
        auto map = entry.toMap();
        // Entries whose url does not parse are dropped, and the rest are kept. An empty list gives
        // an empty vector, not nullopt.
        auto url = URL::parse(map.value("url").toString().toStdString());
        if (!url)
            continue;
        pulls.push_back({ map.value("number").toLongLong(), map.value("title").toString().toStdString(), *url,
            map.value("isDraft").toBool() });
    }
    return pulls;
}

// Readers that are never asked: a prepared model is never started.
struct NoCommands : CommandRunning {
    // Answers nullopt for any command, so nothing is ever executed.
    std::optional<CommandResult> run(const std::string&, const std::vector<std::string>&, const std::filesystem::path&,
        double, std::stop_token) const override
    {
        return std::nullopt;
    }
};

} // namespace

QObject* PanelPreviews::terminalTabs(const QVariantMap& description) const
{
    std::vector<TerminalSession*> sessions;
    for (const auto& entry : description.value("tabs").toList()) {
        auto tab = entry.toMap();
        // The UTF-8 bytes stay alive in `history` for as long as the string_view handed to the
        // constructor is read.
        QByteArray history = tab.value("history").toString().toUtf8();
        sessions.push_back(new TerminalSession(tab.value("id").toInt(),
            std::string_view(history.constData(), static_cast<std::size_t>(history.size())), stateFrom(tab),
            tab.value("hasIntegration", true).toBool(), tab.value("watched").toBool(), tab.value("replay").toBool()));
    }
    std::optional<int> active;
    // A missing or null "active" leaves no tab active.
    if (auto value = description.value("active"); value.isValid() && !value.isNull())
        active = value.toInt();
    return handedToJavaScript(new TerminalTabs(std::move(sessions), active));
}

QObject* PanelPreviews::inspector(const QVariantMap& description) const
{
    FixedInspectedSession::Values values;
    values.modelName = description.value("model").toString().toStdString();
    // A missing or empty worktree map leaves the worktree unset; the context and breakdown blocks
    // below follow the same rule.
    if (auto worktree = description.value("worktree").toMap(); !worktree.isEmpty()) {
        WorktreeInfo info;
        info.name = worktree.value("name").toString().toStdString();
        info.branch = worktree.value("branch").toString().toStdString();
        values.worktree = info;
    }
    if (auto context = description.value("context").toMap(); !context.isEmpty()) {
        ContextMeter meter;
        meter.tokens = context.value("tokens").toLongLong();
        meter.window = context.value("window").toLongLong();
        meter.compactAt = optionalNumber(context, "compactAt");
        if (auto breakdown = context.value("breakdown").toMap(); !breakdown.isEmpty()) {
            meter.breakdown = ContextBreakdown { breakdown.value("system").toLongLong(),
                breakdown.value("tools").toLongLong(), breakdown.value("conversation").toLongLong(),
                breakdown.value("cached").toLongLong() };
        }
        values.context = meter;
    }
    for (const auto& entry : description.value("connectors").toList())
        values.connectors.push_back(connectorFrom(entry.toMap()));

    // One runner serves both providers; because it never runs anything, the values reach the panel
    // only through present().
    auto runner = std::make_shared<NoCommands>();
    auto* session = new FixedInspectedSession(std::move(values));
    auto* model = new InspectorModel(session, description.value("project").toString().toStdString(),
        GitChangesProvider(runner, 8, 3.0), PullRequestsProvider(runner, 3.0));
    session->setParent(model); // goes with the model, after it stopped following
    std::optional<std::string> branch;
    if (auto value = description.value("branch"); value.isValid() && !value.isNull())
        branch = value.toString().toStdString();
    // The fixed changes, branch and pull requests are set directly; start() is never called.
    model->present(changesFrom(description.value("changes")), branch, pullRequestsFrom(description.value("pullRequests")));
    return handedToJavaScript(model);
}

QObject* PanelPreviews::liveTerminalTabs(const QString& shell) const
{
    const auto& locations = AppLocations::current();
    std::filesystem::path home = QDir::homePath().toStdString();
    // An empty `shell` picks the user's shell from ShellIntegration.
    auto chosen = shell.isEmpty() ? ShellIntegration::userShell() : shell.toStdString();
    // Real shells start in the current folder, with home and the support directory passed in, and
    // "terminal/pending" under the support directory as the last argument.
    return handedToJavaScript(new TerminalTabs(QDir::currentPath().toStdString(), home, locations.supportDirectory,
        chosen, locations.supportDirectory / "terminal" / "pending"));
}

QObject* PanelPreviews::liveInspector() const
{
    auto* session = new FixedInspectedSession({});
    auto model = InspectorModel::standard(session, QDir::currentPath().toStdString());
    session->setParent(model.get());
    // Made active before start(), the same order in which the model is set up for a real session.
    model->setActive(true);
    model->start();
    // release() passes ownership from the unique_ptr to JavaScript; the session goes with it as
    // the model's child.
    return handedToJavaScript(model.release());
}

QString PanelPreviews::currentFolder() const
{
    // The process's working directory, the same folder the live models use.
    return QDir::currentPath();
}

} // namespace zephra
