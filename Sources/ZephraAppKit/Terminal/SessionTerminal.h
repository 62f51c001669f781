#pragma once

#include "ZephraAppKit/Terminal/TerminalWaking.h"

#include <filesystem>
#include <functional>

namespace zephra {

// The terminal as the app model holds it for one session.
class SessionTerminal : public TerminalWaking {
public:
    // Called on the GUI thread once for every notice queued.
    virtual void setOnWatchedFinished(std::function<void()> callback) = 0;
    virtual const std::function<void()>& onWatchedFinished() const = 0;
    // Makes `folder` the history folder and adds a replay tab for each saved
    // history in it.
    virtual void restoreHistory(const std::filesystem::path& folder) = 0;
};

} // namespace zephra
