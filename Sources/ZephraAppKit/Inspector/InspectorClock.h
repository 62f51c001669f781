#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace zephra {

// A repeating tick on the GUI thread; destroying it stops it at once.
class InspectorTicker {
public:
    virtual ~InspectorTicker() = default;
};

// Starts a ticker: the first tick one interval after the start. Tests pass a
// clock they tick by hand.
using InspectorClock
    = std::function<std::unique_ptr<InspectorTicker>(std::chrono::milliseconds interval, std::function<void()> tick)>;

// Ticks with a QTimer of the calling (GUI) thread.
InspectorClock systemInspectorClock();

} // namespace zephra
