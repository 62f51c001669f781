#pragma once

#include <cstddef>

// Small facts about TCP on 127.0.0.1 that tests of peers and clients need.
namespace zephra::testing {

// A port on 127.0.0.1 that was free a moment ago, for a peer that must be told
// its port; throws std::runtime_error when none can be had.
int freeLoopbackPort();

// How many connections a server listening on 127.0.0.1:`port` still holds open
// on its side (established, or closed by the client but not yet by the server).
std::size_t openServerConnections(int port);

} // namespace zephra::testing
