#pragma once

#include "ZephraAppKit/App/SessionActions.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <optional>
#include <string>

namespace zephra {

class AppModel;

// The "Sessão" menu: the key window's session actions and moving to the
// previous or next session of the open project. Every item reads the actions
// afresh when it runs and does nothing when they are gone by then. GUI thread.
class SessionCommands : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject* actions READ actionsObject WRITE setActionsObject NOTIFY actionsChanged)
    Q_PROPERTY(bool canStop READ canStop NOTIFY stateChanged)
    Q_PROPERTY(bool canFocusComposer READ hasActions NOTIFY stateChanged)
    Q_PROPERTY(bool canCycleMode READ hasActions NOTIFY stateChanged)
    Q_PROPERTY(bool canShowCheckpoints READ canShowCheckpoints NOTIFY stateChanged)
    Q_PROPERTY(bool canGoToPrevious READ canGoToPrevious NOTIFY stateChanged)
    Q_PROPERTY(bool canGoToNext READ canGoToNext NOTIFY stateChanged)

public:
    static constexpr const char* menuTitle = "Sessão";
    static constexpr const char* stopTitle = "Parar";
    static constexpr const char* focusComposerTitle = "Focar no campo de mensagem";
    static constexpr const char* cycleModeTitle = "Alternar modo de permissão";
    static constexpr const char* checkpointsTitle = "Pontos de restauração…";
    static constexpr const char* previousTitle = "Sessão anterior";
    static constexpr const char* nextTitle = "Próxima sessão";

    explicit SessionCommands(AppModel* model, QObject* parent = nullptr);

    SessionActions* actions() const { return m_actions; }
    // The key window's actions; null when it shows no session.
    void setActions(SessionActions* actions);

    bool hasActions() const { return m_actions != nullptr; }
    bool canStop() const;
    bool canShowCheckpoints() const;
    bool canGoToPrevious() const;
    bool canGoToNext() const;

    Q_INVOKABLE void stop();
    Q_INVOKABLE void focusComposer();
    Q_INVOKABLE void cycleMode();
    Q_INVOKABLE void showCheckpoints();
    Q_INVOKABLE void goToPrevious() { goToNeighbor(-1); }
    Q_INVOKABLE void goToNext() { goToNeighbor(1); }

signals:
    void actionsChanged();
    // Any enabled state may have changed.
    void stateChanged();

private:
    QObject* actionsObject() const { return m_actions; }
    void setActionsObject(QObject* object);
    void goToNeighbor(int offset);

    QPointer<AppModel> m_model;
    QPointer<SessionActions> m_actions;
    QMetaObject::Connection m_runningConnection;
    QMetaObject::Connection m_destroyedConnection;
};

} // namespace zephra
