#include "ZephraAppKit/Support/FrameTicks.h"

namespace zephra {

FrameTicks::FrameTicks(std::function<void()> onTick, QObject* parent)
    : QAbstractAnimation(parent)
    , m_onTick(std::move(onTick))
{
}

void FrameTicks::updateCurrentTime(int currentTime)
{
    // Starting sets the time to 0 at once, outside any frame.
    if (currentTime > 0 && m_onTick)
        m_onTick();
}

} // namespace zephra
