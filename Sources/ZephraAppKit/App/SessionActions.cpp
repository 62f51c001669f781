#include "ZephraAppKit/App/SessionActions.h"

namespace zephra {

SessionActions::SessionActions(QObject* parent)
    : QObject(parent)
{
}

void SessionActions::setRunning(bool running)
{
    if (running == m_running)
        return;
    m_running = running;
    emit isRunningChanged();
}

} // namespace zephra
