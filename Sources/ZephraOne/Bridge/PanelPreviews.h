#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>

namespace zephra {

// Makes the models the terminal and inspector panels show where no session
// exists yet: prepared ones from a fixture's description (snapshots, tests)
// and live ones over the current folder (the gallery root). The caller's
// JavaScript owns what it gets.
class PanelPreviews : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // {"active": id, "tabs": [{"id", "history", "state": "idle"|"typing"|
    // "running"|"exited"|"starting", "exitStatus", "hasIntegration",
    // "watched", "replay"}]}
    Q_INVOKABLE QObject* terminalTabs(const QVariantMap& description) const;
    // {"project", "model", "worktree": {"name", "branch"}, "branch",
    // "context": {"tokens", "window", "compactAt", "breakdown": {"system",
    // "tools", "conversation", "cached"}}, "connectors": [{"name", "state":
    // "connected"|"failed"|"needsLogin", "tools", "message"}], "changes":
    // {"kind", "total", "files": [{"path", "added", "removed", "untracked"}]},
    // "pullRequests": [{"number", "title", "url", "isDraft"}]}
    Q_INVOKABLE QObject* inspector(const QVariantMap& description) const;

    // A tab set of real shells in the current folder; `shell` empty for the
    // user's login shell.
    Q_INVOKABLE QObject* liveTerminalTabs(const QString& shell) const;
    // An inspector of the current folder's repository, started.
    Q_INVOKABLE QObject* liveInspector() const;
    Q_INVOKABLE QString currentFolder() const;
};

} // namespace zephra
