#pragma once

#include "ZephraModelKit/Message.h"
#include "ZephraModelKit/Support/Dates.h"
#include "ZephraModelKit/Support/UUID.h"
#include "ZephraTranscriptCore/TranscriptItem.h"

#include <vector>

namespace zephra {

// The transcript of a stored conversation, so that a resumed session looks as
// it did: the user's own words without attached file contents, the answers,
// every tool call with its result, change and shell, media cards, and a
// notice where older messages were compacted. Stored messages carry no
// thinking. Pure: fresh ids and the given time are all it adds.
namespace TranscriptBuilder {

inline constexpr std::string_view compactedNotice = "Conversa anterior resumida para caber no contexto.";

std::vector<TranscriptItem> items(const std::vector<Message>& messages);
std::vector<TranscriptItem> items(const std::vector<Message>& messages, const UUIDSource& newID, Date now);
// The same from messages the caller gives away: tool results are moved into
// the items instead of copied, which on a long session is most of the work.
std::vector<TranscriptItem> items(std::vector<Message>&& messages);
std::vector<TranscriptItem> items(std::vector<Message>&& messages, const UUIDSource& newID, Date now);

} // namespace TranscriptBuilder

} // namespace zephra
