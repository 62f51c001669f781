#pragma once

#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantList>

namespace zephra {

// The texts the inspector's cards derive from the model's values, for the
// views: shares and counts, the home folder as "~", the branch line, the
// connector and pull-request lines and what a screen reader says of them.
// Pure apart from the home folder; GUI thread.
class InspectorViewText : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString home READ home WRITE setHome NOTIFY homeChanged)

public:
    explicit InspectorViewText(QObject* parent = nullptr);

    // The user's home folder, taken once; a host may put another one here.
    QString home() const { return m_home; }
    void setHome(const QString& home);

    Q_INVOKABLE QVariantList percentages(const QVariantList& values) const;
    Q_INVOKABLE QString percentLabel(qint64 percent, qint64 tokens) const;
    Q_INVOKABLE QString plural(qint64 count, const QString& singular, const QString& pluralForm) const;
    // The path with `home` (the user's home when empty) written as "~".
    Q_INVOKABLE QString displayPath(const QString& path, const QString& home = {}) const;
    // "950", "12k", "1,2M".
    Q_INVOKABLE QString count(qint64 tokens) const;

    // Null without worktree and branch.
    Q_INVOKABLE QVariant branchText(const QVariant& worktree, const QVariant& branch) const;
    Q_INVOKABLE QString branchAccessibilityLabel(const QVariant& worktree, const QVariant& branch) const;

    // `kind`: "connected", "failed" or "needsLogin". Null for a connected one.
    Q_INVOKABLE QVariant connectorProblem(const QString& kind, const QString& message) const;
    Q_INVOKABLE QString connectorStatus(const QString& kind, int tools, const QString& message) const;

    Q_INVOKABLE QString pullRequestLabel(qint64 number, const QString& title, bool isDraft) const;
    // "…/" and the last folder of a folder with more than one; empty otherwise.
    Q_INVOKABLE QString lastFolder(const QString& folder) const;

signals:
    void homeChanged();

private:
    QString m_home;
};

} // namespace zephra
