/*
 * Builds and reads a conversation reference's notification payload, and trims trailing slashes
 * from code projects so one folder compares equal however it was written.
 */
#include "ZephraAppKit/Background/ConversationRef.h"

namespace zephra {

namespace {

// A folder URL and its path name the same folder with or without a final "/".
std::filesystem::path folderPath(std::filesystem::path path)
{
    std::string text = path.string();
    // The size check keeps a lone "/": "/a/b//" becomes "/a/b", "/" stays "/".
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}

std::optional<std::string> textOf(const QVariantMap& map, const char* key)
{
    auto found = map.find(QString::fromLatin1(key));
    // A value that is not a QString counts as absent, even if it could convert to text.
    if (found == map.end() || found->typeId() != QMetaType::QString)
        return std::nullopt;
    return found->toString().toStdString();
}

} // namespace

ConversationRef ConversationRef::code(std::string id, std::filesystem::path project)
{
    return {Kind::code, std::move(id), folderPath(std::move(project))};
}

std::map<std::string, std::string> ConversationRef::userInfo() const
{
    switch (kind) {
    case Kind::code:
        // Only code references carry "project".
        return {{"kind", "code"}, {"id", id}, {"project", project.string()}};
    case Kind::chat:
        return {{"kind", "chat"}, {"id", id}};
    case Kind::studio:
        return {{"kind", "studio"}, {"id", id}};
    }
    return {};
}

std::optional<ConversationRef> ConversationRef::fromUserInfo(const QVariantMap& userInfo)
{
    auto kind = textOf(userInfo, "kind");
    auto id = textOf(userInfo, "id");
    // An empty id is rejected for every kind, before the kind is looked at.
    if (!kind || !id || id->empty())
        return std::nullopt;
    if (*kind == "chat")
        return chat(*id);
    if (*kind == "studio")
        return studio(*id);
    if (*kind == "code") {
        auto project = textOf(userInfo, "project");
        if (!project || project->empty())
            return std::nullopt;
        // code() trims the project again.
        return code(*id, *project);
    }
    return std::nullopt;
}

} // namespace zephra
