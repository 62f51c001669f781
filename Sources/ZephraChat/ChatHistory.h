#pragma once

#include "ZephraChat/ChatAttachmentFile.h"
#include "ZephraChat/ChatTurnRunner.h"
#include "ZephraModelKit/Message.h"
#include "ZephraSync/ChatEntry.h"

#include <optional>
#include <string>
#include <vector>

namespace zephra {

// The translation between a chat's entries and the model's messages.
namespace ChatHistory {

ChatEntry userEntry(const std::string& id, const std::string& text, const std::vector<ChatAttachmentFile>& attachments,
    Date at);
// Throws when the turn's messages cannot be encoded.
ChatEntry assistantEntry(const std::string& id, const ChatTurnOutput& output, const std::string& model, Date at);
std::optional<std::string> creditLine(std::optional<std::int64_t> credits);
std::vector<Message> messages(const std::vector<ChatEntry>& entries);

// The text block one attached file becomes inside the user message.
std::string attachmentBlock(const ChatAttachmentFile& file);

} // namespace ChatHistory

} // namespace zephra
