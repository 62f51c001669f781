#pragma once

#include <cstddef>

namespace zephra::testing {

// How many times this thread has called operator new (any plain form) so far.
std::size_t allocationsOnThisThread();

} // namespace zephra::testing
