#pragma once

#include <QVariantMap>

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace zephra {

// Names one conversation of the app: a code session (id and project folder),
// a chat or a studio item.
struct ConversationRef {
    enum class Kind { code, chat, studio };

    Kind kind = Kind::chat;
    std::string id;
    std::filesystem::path project; // code sessions only; no trailing separator

    static ConversationRef code(std::string id, std::filesystem::path project);
    static ConversationRef chat(std::string id) { return {Kind::chat, std::move(id), {}}; }
    static ConversationRef studio(std::string id) { return {Kind::studio, std::move(id), {}}; }

    // The payload a notification carries: "kind", "id" and, for code, "project".
    std::map<std::string, std::string> userInfo() const;
    // Reads a payload back; none on any mismatch (a kind that is not text, an
    // empty id, a code conversation without project, an unknown kind).
    static std::optional<ConversationRef> fromUserInfo(const QVariantMap& userInfo);

    bool operator==(const ConversationRef&) const = default;
};

} // namespace zephra
