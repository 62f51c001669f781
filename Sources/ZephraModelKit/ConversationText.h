#pragma once

#include <optional>
#include <string>
#include <string_view>

// Texts the engine writes into a conversation's messages and that its readers
// (the transcript, the session list) recognise again.
namespace zephra::ConversationText {

// Opens the first message of a compacted history.
inline constexpr std::string_view continuationHeader
    = "This session continues an earlier conversation whose older messages were compacted. Summary of what "
      "happened before:\n\n";

// Opens the user message that runs a skill as a slash command:
// "The user ran the /<name> skill. …".
inline constexpr std::string_view skillRunPrefix = "The user ran the /";

// The skill name when `text` is such a message.
std::optional<std::string> invokedSkillName(std::string_view text);

} // namespace zephra::ConversationText
