#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zephra {

enum class ChatAttachmentKind { pdf, text };
std::string_view toText(ChatAttachmentKind kind);

// One attached file read into text.
struct ChatAttachmentFile {
    std::string name;
    ChatAttachmentKind kind = ChatAttachmentKind::text;
    std::string text;
    bool truncated = false;
    bool operator==(const ChatAttachmentFile&) const = default;
};

// Why a file was not accepted.
enum class ChatAttachmentRefusal { tooLarge, noText, image, video, unsupported, unreadable };
std::string_view message(ChatAttachmentRefusal refusal);

} // namespace zephra
