#pragma once

#include "ZephraCodeKit/Tooling/TerminalControlling.h"

#include <functional>

namespace zephra {

// The terminal as the session view model sees it: notices to wake the agent
// with, commands still running, and the end of every tab.
class TerminalWaking : public TerminalControlling {
public:
    virtual bool hasPendingNotices() const = 0;
    virtual int runningCommands() const = 0;
    // Closes every tab, saving the history of the live ones; `done` runs on
    // the GUI thread when the last has ended.
    virtual void closeAll(std::function<void()> done = {}) = 0;
};

} // namespace zephra
