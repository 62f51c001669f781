#pragma once

#include <QCoreApplication>
#include <QEventLoop>

#include <functional>

namespace zephra::chattest {

// Spins the event loop until `done` holds; waits for events, never for time.
inline void runUntil(const std::function<bool()>& done)
{
    while (!done())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents | QEventLoop::AllEvents);
}

} // namespace zephra::chattest
