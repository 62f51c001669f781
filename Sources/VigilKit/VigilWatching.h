#pragma once

namespace zephra {

// What the collector starts and stops with reporting.
class VigilWatching {
public:
    virtual ~VigilWatching() = default;
    virtual void start() = 0;
    virtual void stop() = 0;
};

} // namespace zephra
