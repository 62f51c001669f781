#pragma once

#include <cstddef>
#include <set>

#include <sys/types.h>

namespace zephra::testing {

// The threads of this process, from /proc/self/task, less those already
// exiting (a joined thread may be listed a moment longer). Shutdown tests take one
// before starting work and compare after the owner has ended: a thread of
// ours still there was not joined.
std::set<pid_t> threadsOfThisProcess();
// The threads in `now` that are not in `before`.
std::size_t threadsAddedSince(const std::set<pid_t>& before, const std::set<pid_t>& now = threadsOfThisProcess());

} // namespace zephra::testing
