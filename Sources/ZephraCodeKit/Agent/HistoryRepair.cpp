#include "ZephraCodeKit/Agent/HistoryRepair.h"

#include <algorithm>
#include <set>
#include <string>

namespace zephra::HistoryRepair {

namespace {

std::set<std::string> resultIds(const Message& message)
{
    std::set<std::string> ids;
    for (const auto& block : message.content) {
        if (const auto* result = std::get_if<ToolResultBlock>(&block))
            ids.insert(result->toolUseId);
    }
    return ids;
}

std::set<std::string> callIds(const Message& message)
{
    std::set<std::string> ids;
    for (const auto& block : message.content) {
        if (const auto* use = std::get_if<ToolUseBlock>(&block))
            ids.insert(use->id);
    }
    return ids;
}

} // namespace

std::vector<Message> pairToolCalls(const std::vector<Message>& messages)
{
    std::vector<Message> output = messages;
    for (std::size_t i = 0; i < messages.size(); ++i) {
        auto& content = output[i].content;
        // Neighbours are read from the input, never from the partly repaired output.
        if (messages[i].role == Role::assistant) {
            std::set<std::string> answered;
            if (i + 1 < messages.size() && messages[i + 1].role == Role::user)
                answered = resultIds(messages[i + 1]);
            std::erase_if(content, [&](const ContentBlock& block) {
                const auto* use = std::get_if<ToolUseBlock>(&block);
                return use && !answered.contains(use->id);
            });
        } else {
            std::set<std::string> called;
            if (i > 0 && messages[i - 1].role == Role::assistant)
                called = callIds(messages[i - 1]);
            std::erase_if(content, [&](const ContentBlock& block) {
                const auto* result = std::get_if<ToolResultBlock>(&block);
                return result && !called.contains(result->toolUseId);
            });
        }
        if (content != messages[i].content)
            output[i].signature.reset();
    }
    std::erase_if(output, [](const Message& message) { return message.content.empty(); });
    return output;
}

} // namespace zephra::HistoryRepair
