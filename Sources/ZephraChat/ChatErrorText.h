#pragma once

#include <exception>
#include <string>

namespace zephra {

// The text shown for an error: a provider error's Portuguese user message,
// otherwise the error's own description.
std::string describeError(std::exception_ptr error);

} // namespace zephra
