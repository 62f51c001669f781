/*
 * Carries out the session menu's items against the front window's SessionActions and the
 * AppModel's session list. setActions rewires connections so that isRunningChanged and the
 * actions' destruction both re-emit stateChanged, against which the can* properties are re-read.
 * The model's list, current-session and project signals do the same for the neighbour items. Every
 * command re-checks its condition when it runs and otherwise does nothing, so a stale enabled
 * state never reaches a missing or busy session.
 */
#include "ZephraAppKit/App/SessionCommands.h"

#include "ZephraAppKit/App/AppModel.h"

namespace zephra {

SessionCommands::SessionCommands(AppModel* model, QObject* parent)
    : QObject(parent)
    , m_model(model)
{
    // A null model leaves both neighbour items disabled for good, since canGoToPrevious and
    // canGoToNext then return false.
    if (model) {
        // The neighbours follow the session list and the current session.
        for (auto signal : { &AppModel::sessionListChanged, &AppModel::currentSessionIDChanged, &AppModel::projectChanged })
            connect(model, signal, this, &SessionCommands::stateChanged);
    }
}

void SessionCommands::setActionsObject(QObject* object)
{
    setActions(qobject_cast<SessionActions*>(object));
}

void SessionCommands::setActions(SessionActions* actions)
{
    // The same pointer, null to null included, returns early so no redundant signals fire.
    if (actions == m_actions)
        return;
    // The old connections are cut first; otherwise the previous actions object's later destruction
    // would run its lambda and null out the new m_actions.
    disconnect(m_runningConnection);
    disconnect(m_destroyedConnection);
    m_actions = actions;
    if (actions) {
        m_runningConnection = connect(actions, &SessionActions::isRunningChanged, this, &SessionCommands::stateChanged);
        // A session view that goes away takes its actions with it.
        m_destroyedConnection = connect(actions, &QObject::destroyed, this, [this] {
            m_actions = nullptr;
            emit actionsChanged();
            // Emitting both signals lets bound menu items re-read their state and disable
            // themselves.
            emit stateChanged();
        });
    }
    emit actionsChanged();
    emit stateChanged();
}

bool SessionCommands::canStop() const
{
    return m_actions && m_actions->isRunning();
}

bool SessionCommands::canShowCheckpoints() const
{
    // This is the exact opposite of canStop while actions exist, so at most one of the two is
    // enabled; with no actions both are false.
    return m_actions && !m_actions->isRunning();
}

bool SessionCommands::canGoToPrevious() const
{
    // has_value() tells whether the model reports a session at that offset from the current one.
    return m_model && m_model->neighborSessionID(-1).has_value();
}

bool SessionCommands::canGoToNext() const
{
    return m_model && m_model->neighborSessionID(1).has_value();
}

void SessionCommands::stop()
{
    if (canStop())
        m_actions->stop();
}

void SessionCommands::focusComposer()
{
    if (m_actions)
        m_actions->focusComposer();
}

void SessionCommands::cycleMode()
{
    if (m_actions)
        m_actions->cycleMode();
}

void SessionCommands::showCheckpoints()
{
    if (canShowCheckpoints())
        m_actions->showCheckpoints();
}

void SessionCommands::goToNeighbor(int offset)
{
    // Read again when it runs: the list may have moved since the menu showed.
    if (!m_model)
        return;
    // With no neighbour at that offset nothing happens; otherwise the found id is resumed.
    if (auto id = m_model->neighborSessionID(offset))
        m_model->resumeSession(*id);
}

} // namespace zephra
