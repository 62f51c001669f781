#include "ZephraModelKit/ConversationText.h"

namespace zephra::ConversationText {

std::optional<std::string> invokedSkillName(std::string_view text)
{
    if (!text.starts_with(skillRunPrefix))
        return std::nullopt;
    std::size_t end = text.find(" skill.");
    if (end == std::string_view::npos || end < skillRunPrefix.size())
        return std::nullopt;
    std::string_view name = text.substr(skillRunPrefix.size(), end - skillRunPrefix.size());
    if (name.empty() || name.find(' ') != std::string_view::npos)
        return std::nullopt;
    return std::string(name);
}

} // namespace zephra::ConversationText
