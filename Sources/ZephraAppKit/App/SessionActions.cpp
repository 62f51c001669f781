/*
 * Holds a session view's running flag and emits isRunningChanged only when assignChanged reports
 * that the stored value changed.
 */
#include "ZephraAppKit/App/SessionActions.h"

#include "ZephraAppKit/Support/ObservedValue.h"

namespace zephra {

SessionActions::SessionActions(QObject* parent)
    : QObject(parent)
{
}

void SessionActions::setRunning(bool running)
{
    if (assignChanged(m_running, running))
        emit isRunningChanged();
}

} // namespace zephra
