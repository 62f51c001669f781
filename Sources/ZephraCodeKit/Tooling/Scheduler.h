#pragma once

namespace zephra {

// Holds a session's scheduled prompts. Tool contexts carry it by reference; its
// operations come with the scheduled-tasks subsystem.
class Scheduler {
public:
    virtual ~Scheduler() = default;
};

} // namespace zephra
