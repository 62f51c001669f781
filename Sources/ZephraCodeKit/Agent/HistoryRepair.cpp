/*
 * Strips tool-call blocks with no result in the next user message, and tool-result blocks with no
 * call in the previous assistant message. Each message is checked against its unrepaired
 * neighbours through id sets taken from the adjacent message. The in-place repair records the new
 * contents first, then applies them, clears their signatures and drops every empty message. The
 * copying form runs that repair on a copy.
 */
#include "ZephraCodeKit/Agent/HistoryRepair.h"

#include <algorithm>
#include <iterator>
#include <set>
#include <string>
#include <utility>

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

// Whether the block stays in message `i`, judged by the unrepaired neighbours.
bool keeps(const ContentBlock& block, const std::set<std::string>& paired, Role role)
{
    // Only tool-use blocks are checked in assistant messages and only tool-result blocks in other
    // messages; every other block stays.
    if (role == Role::assistant) {
        const auto* use = std::get_if<ToolUseBlock>(&block);
        return !use || paired.contains(use->id);
    }
    const auto* result = std::get_if<ToolResultBlock>(&block);
    return !result || paired.contains(result->toolUseId);
}

// The ids message `i` may pair with: the results answering it (assistant) or
// the calls it answers (user).
std::set<std::string> pairedIds(const std::vector<Message>& messages, std::size_t i)
{
    // Only a directly following user message supplies results, so a trailing assistant message, or
    // one followed by another assistant message, loses all its calls.
    if (messages[i].role == Role::assistant)
        return i + 1 < messages.size() && messages[i + 1].role == Role::user ? resultIds(messages[i + 1]) : std::set<std::string> {};
    // A user message at index 0 or after another user message gets an empty set, so all its
    // results go.
    return i > 0 && messages[i - 1].role == Role::assistant ? callIds(messages[i - 1]) : std::set<std::string> {};
}

bool hasPairBlocks(const Message& message)
{
    return std::any_of(message.content.begin(), message.content.end(), [](const ContentBlock& block) {
        return std::holds_alternative<ToolUseBlock>(block) || std::holds_alternative<ToolResultBlock>(block);
    });
}

} // namespace

std::optional<std::size_t> pairToolCallsInPlace(std::vector<Message>& messages)
{
    // Every message is judged against its neighbours as they were, so the
    // changes are found first and made after.
    std::vector<std::pair<std::size_t, std::vector<ContentBlock>>> changes;
    std::optional<std::size_t> firstEmpty;
    for (std::size_t i = 0; i < messages.size(); ++i) {
        const Message& message = messages[i];
        // A message that was already empty counts as a change too: it is dropped and can be the
        // first index that differs.
        if (message.content.empty() && !firstEmpty)
            firstEmpty = i;
        if (!hasPairBlocks(message))
            continue;
        auto paired = pairedIds(messages, i);
        auto kept = [&](const ContentBlock& block) { return keeps(block, paired, message.role); };
        // Messages with nothing to remove are not recorded, so they keep their content and
        // signature untouched.
        if (std::all_of(message.content.begin(), message.content.end(), kept))
            continue;
        std::vector<ContentBlock> content;
        std::copy_if(message.content.begin(), message.content.end(), std::back_inserter(content), kept);
        changes.emplace_back(i, std::move(content));
    }
    if (changes.empty() && !firstEmpty)
        return std::nullopt;
    // Changes are recorded in ascending index order, so the front one is the earliest;
    // value_or(size) lets min pick it when nothing was empty. Example: changes at 5 and 7, first
    // empty at 2, gives 2.
    std::size_t first = changes.empty() ? *firstEmpty : std::min(changes.front().first, firstEmpty.value_or(messages.size()));
    bool emptied = firstEmpty.has_value();
    for (auto& [index, content] : changes) {
        emptied = emptied || content.empty();
        messages[index].content = std::move(content);
        // Every changed message drops its signature, even when only one block was removed.
        messages[index].signature.reset();
    }
    // Erasing shifts indices, which is why it waits until every change is applied; messages before
    // `first` are unchanged and non-empty, so that index still holds.
    if (emptied)
        std::erase_if(messages, [](const Message& message) { return message.content.empty(); });
    return first;
}

std::vector<Message> pairToolCalls(const std::vector<Message>& messages)
{
    // The repair works on a full copy, leaving the caller's vector as it was.
    std::vector<Message> output = messages;
    pairToolCallsInPlace(output);
    return output;
}

} // namespace zephra::HistoryRepair
