/*
 * Backs the inspector's clock with a QTimer. Each ticker owns a precise, repeating timer that
 * calls the given function once per interval. Because the timer is a member, destroying the ticker
 * destroys the timer, and no tick follows.
 */
#include "ZephraAppKit/Inspector/InspectorClock.h"

#include <QTimer>

namespace zephra {

namespace {

class TimerTicker final : public InspectorTicker {
public:
    TimerTicker(std::chrono::milliseconds interval, std::function<void()> tick)
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, [tick = std::move(tick)] { tick(); });
        m_timer.start(interval);
    }

private:
    QTimer m_timer;
};

} // namespace

InspectorClock systemInspectorClock()
{
    return [](std::chrono::milliseconds interval, std::function<void()> tick) -> std::unique_ptr<InspectorTicker> {
        return std::make_unique<TimerTicker>(interval, std::move(tick));
    };
}

} // namespace zephra
