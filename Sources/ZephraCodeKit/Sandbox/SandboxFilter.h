#pragma once

#include <string>

namespace zephra {

// The system-call filter of sandboxed commands, handed to bubblewrap as a
// compiled classic BPF program (`--seccomp FD`):
// - no TIOCSTI or TIOCLINUX: nothing can be typed into a terminal, even one
//   the command somehow holds;
// - with the network off, no new Unix-domain socket and no io_uring (which
//   could make one): path-based sockets outside the sandbox (session bus,
//   container daemons, agents) stay out of reach; socketpair() still works;
// - a foreign system-call ABI (32-bit, x32) is refused, so none of the
//   above can be reached through another numbering.
namespace SandboxFilter {

// The program's bytes (an array of struct sock_filter).
std::string program(bool allowNetwork);

// A file holding the program, written once into `folder` (which must be
// private to the user) and rewritten when it has gone or changed.
std::string file(const std::string& folder, bool allowNetwork);

} // namespace SandboxFilter

} // namespace zephra
