#pragma once

#include <QAbstractAnimation>

#include <functional>

namespace zephra {

// Calls back once per frame while running. It rides Qt's animation clock,
// which the scene graph advances once per frame (and a timer of a frame's
// length where nothing draws in step), so work done on a tick shows in the
// same frame as the windows' own animations instead of in a frame of its
// own. GUI thread only.
class FrameTicks final : public QAbstractAnimation {
public:
    explicit FrameTicks(std::function<void()> onTick, QObject* parent = nullptr);

    int duration() const override { return -1; }

protected:
    void updateCurrentTime(int currentTime) override;

private:
    std::function<void()> m_onTick;
};

} // namespace zephra
