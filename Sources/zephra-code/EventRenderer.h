#pragma once

#include "ZephraCodeKit/Agent/AgentEvent.h"

#include <string>

namespace zephra {

// Agent events as terminal text. Stateless.
namespace EventRenderer {

// What to write to standard output as it stands: it carries its own line
// feeds, and an empty text writes nothing.
std::string render(const AgentEvent& event);

} // namespace EventRenderer

} // namespace zephra
