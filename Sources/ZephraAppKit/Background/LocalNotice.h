#pragma once

#include "ZephraAppKit/Background/ConversationRef.h"

#include <optional>
#include <string>
#include <string_view>

namespace zephra {

// One notification to post.
struct LocalNotice {
    // Each category carries one action that opens the conversation.
    enum class Category { finished, attention };
    static constexpr const char* actionID = "zephra.open";
    static const char* identifierOf(Category category); // "zephra.finished", "zephra.attention"
    static const char* actionTitleOf(Category category); // "Abrir", "Ver"
    static std::optional<Category> categoryFrom(std::string_view identifier);

    std::string title;
    std::string body;
    std::string thread; // groups a conversation's notices: its id
    Category category = Category::finished;
    ConversationRef conversation;

    std::map<std::string, std::string> userInfo() const { return conversation.userInfo(); }

    bool operator==(const LocalNotice&) const = default;
};

// The app's permission to show notifications.
enum class NotificationPermission { notDetermined, allowed, denied };

} // namespace zephra
