#pragma once

#include "ZephraModelKit/Message.h"

#include <cstddef>
#include <optional>
#include <vector>

namespace zephra::HistoryRepair {

// Makes a stored history sendable: every tool call must be answered in the next
// user message and every tool result must answer a call of the message before.
// Unpaired blocks are removed, changed messages lose their signature, emptied
// messages are dropped; nothing is added or merged.
std::vector<Message> pairToolCalls(const std::vector<Message>& messages);
// The same repair made in `messages`, copying none that stay as they are.
// When anything changed, the index of the first message that differs: the
// messages before it are the ones given, so a store can keep their lines.
std::optional<std::size_t> pairToolCallsInPlace(std::vector<Message>& messages);

} // namespace zephra::HistoryRepair
