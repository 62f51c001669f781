#pragma once

#include "ZephraCodeKit/Agent/AgentEvent.h"
#include "ZephraModelKit/JSONValue.h"

#include <string>

namespace zephra {

// Agent events as terminal text. Stateless.
namespace EventRenderer {

// What to write to standard output as it stands: it carries its own line
// feeds, and an empty text writes nothing.
std::string render(const AgentEvent& event);

// One line naming what a tool call is about (its command, path, URL…), at
// most 100 characters; empty when the input names nothing of the kind.
std::string toolSummary(const JSONValue& input);

} // namespace EventRenderer

} // namespace zephra
