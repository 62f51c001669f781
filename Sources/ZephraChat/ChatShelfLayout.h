#pragma once

#include "ZephraSync/ChatLibrary.h"

#include <string>
#include <vector>

namespace zephra {

// A user section of the chat sidebar.
struct ChatSection {
    std::string id;
    std::string name;
    std::vector<std::string> chats;
    bool operator==(const ChatSection&) const = default;
};

// The sidebar's arrangement of the chat list.
struct ChatShelfLayout {
    struct Section {
        ChatSection section;
        std::vector<ChatSummary> chats;
        std::vector<ChatSummary> visible;
        bool isCollapsed = false;
        const std::string& id() const { return section.id; }
        bool operator==(const Section&) const = default;
    };
    std::vector<Section> sections;
    std::vector<ChatSummary> recent;
    std::vector<ChatSummary> archived;
    bool operator==(const ChatShelfLayout&) const = default;
};

} // namespace zephra
