#pragma once

#include "ZephraModelKit/Support/ChildLaunch.h"
#include "ZephraModelKit/Support/FileDescriptor.h"
#include "ZephraModelKit/Support/ProcessEnvironment.h"
#include "ZephraModelKit/Support/WakeSignal.h" // for the users of the process areas

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace zephra {

// A file that a child finds open for reading at `descriptor` (opened in the
// child as it starts, so no other child ever holds it).
struct InheritedFile {
    int descriptor = -1;
    std::string path;
    bool operator==(const InheritedFile&) const = default;
};

// What every part that starts children shares.
namespace SpawnSupport {

// This process's own environment and the exec vectors (the foundation's,
// named here too for the process areas' callers).
using zephra::currentEnvironment;
using zephra::ExecVector;

// The exit status, or 128 plus the signal number.
int exitCode(int waitStatus);

// The system's text for an error number.
std::string errorText(int error);

// A process descriptor (pidfd) for a child: readable once it has exited.
// -1 when the kernel offers none.
int openProcessDescriptor(pid_t pid);

} // namespace SpawnSupport

} // namespace zephra
