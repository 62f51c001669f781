#pragma once

#include "ZephraModelKit/Support/TaskLocal.h"

#include <string>

namespace zephra {

// The user's request of the running turn, as the automatic permission
// classifier is shown it. Bound by the agent loop for the length of a run
// (an outer binding wins, so a sub-agent keeps its parent's request).
struct AutoRequest {
    static const TaskLocal<std::string> user;
};

} // namespace zephra
