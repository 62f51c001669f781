#pragma once

#include "ZephraModelKit/JSONValue.h"
#include "ZephraModelKit/Support/Dates.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zephra {

enum class ChatRole { user, assistant };
std::string_view toText(ChatRole role);
std::optional<ChatRole> chatRoleFromText(std::string_view text);

struct ChatAttachmentInfo {
    std::string name;
    std::string kind;
    std::int64_t characters = 0;
    bool truncated = false;
    bool operator==(const ChatAttachmentInfo&) const = default;
};

// One message of a chat-mode conversation, as it travels in chat lanes.
struct ChatEntry {
    std::string id;
    Date createdAt;
    ChatRole role = ChatRole::user;
    std::string text;
    std::optional<std::string> thinking;
    std::optional<std::int64_t> thinkingSeconds;
    std::optional<std::string> model;
    std::optional<std::string> history;
    std::optional<bool> isError;
    std::optional<std::int64_t> credits;
    std::optional<std::vector<ChatAttachmentInfo>> attachments;

    // Texts compare by canonical equivalence.
    bool operator==(const ChatEntry& other) const;

    JSONValue json() const;
    // Throws JSONError when a required member is missing or of the wrong type.
    static ChatEntry fromJSON(const JSONValue& value);
};

} // namespace zephra
