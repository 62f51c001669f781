#pragma once

#include "ZephraCodeKit/Hooks/HookInput.h"
#include "ZephraCodeKit/Hooks/HookOutcome.h"

#include <stop_token>

namespace zephra {

// Runs the user's hook commands of a session. The agent loop depends only on
// this operation; a session without hooks has no runner at all.
class HookRunner {
public:
    virtual ~HookRunner() = default;
    // Never fails: commands that cannot run contribute warnings. When no command
    // applies, the result is the empty outcome.
    virtual HookOutcome run(const HookInput& input, std::stop_token token) const = 0;
};

} // namespace zephra
