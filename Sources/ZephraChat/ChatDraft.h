#pragma once

#include "ZephraChat/ChatAttachmentFile.h"

#include <string>
#include <vector>

namespace zephra {

// A message's text and files as a value, handed back to the composer.
struct ChatDraft {
    std::string text;
    std::vector<ChatAttachmentFile> attachments;
    bool operator==(const ChatDraft&) const = default;
};

} // namespace zephra
