#pragma once

#include "zephra-code/CLIArguments.h"

namespace zephra {

// A coding session from the command line: interactive, or one prompt printed.
namespace SessionRunner {

// Returns the exit status.
int run(const CLIOptions& options);

} // namespace SessionRunner

} // namespace zephra
