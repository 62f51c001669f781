#include "ZephraModelKit/Service/GatewayHistory.h"

#include "ZephraModelKit/Support/Text.h"

#include <string_view>
#include <type_traits>
#include <utility>
#include <algorithm>
#include <variant>

namespace zephra {

void HistoryTrust::markTranscribed(const UUID& id)
{
    std::lock_guard guard(m_lock);
    m_transcribed.push_back(id);
    while (m_transcribed.size() > maxTranscribed)
        m_transcribed.pop_front();
}

bool HistoryTrust::isTranscribed(const UUID& id) const
{
    std::lock_guard guard(m_lock);
    for (const UUID& known : m_transcribed) {
        if (known == id)
            return true;
    }
    return false;
}

std::int64_t HistoryTrust::cutoff() const
{
    std::lock_guard guard(m_lock);
    return m_cutoff;
}

void HistoryTrust::setCutoff(std::int64_t value)
{
    std::lock_guard guard(m_lock);
    m_cutoff = value;
}

namespace {

bool hasToolResult(const Message& message)
{
    for (const ContentBlock& block : message.content) {
        if (std::holds_alternative<ToolResultBlock>(block))
            return true;
    }
    return false;
}

// The text cut at `limit` characters, and how many characters were cut off.
std::pair<std::string_view, std::size_t> cut(std::string_view text, std::size_t limit)
{
    std::size_t count = text::graphemeCount(text);
    if (count <= limit)
        return { text, 0 };
    return { text::graphemePrefix(text, limit), count - limit };
}

void appendTruncationNote(std::string& out, std::size_t removed)
{
    if (removed > 0)
        out += "\n[… truncated, " + std::to_string(removed) + " more characters]";
}

// Tool output is outside input: a line of it that looks like one of the
// transcript's own headings could pass for a turn. Such lines get a
// backslash, and the output ends with a line of its own.
void appendToolOutput(std::string& out, std::string_view content)
{
    std::size_t start = 0;
    while (start <= content.size()) {
        std::size_t end = content.find('\n', start);
        if (end == std::string_view::npos)
            end = content.size();
        std::string_view line = content.substr(start, end - start);
        if (line.starts_with('[') || line.starts_with('\\'))
            out += '\\';
        out += line;
        if (end == content.size())
            break;
        out += '\n';
        start = end + 1;
    }
}

} // namespace

std::vector<Message> GatewayHistory::prepare(const std::vector<Message>& messages, std::int64_t untrustedBefore)
{
    std::optional<std::size_t> found;
    for (std::size_t i = messages.size(); i-- > 0;) {
        const Message& message = messages[i];
        if (message.role == Role::assistant
            && (!message.signature || static_cast<std::int64_t>(i) < untrustedBefore)) {
            found = i;
            break;
        }
    }
    if (!found)
        return messages;

    std::size_t k = *found;
    std::size_t foldedEnd = k + 1; // one past the last folded message
    std::size_t restStart = k + 1;
    std::vector<ContentBlock> carried;
    if (k + 1 < messages.size()) {
        const Message& next = messages[k + 1];
        if (next.role == Role::user) {
            if (hasToolResult(next)) {
                foldedEnd = k + 2;
            } else {
                carried = next.content;
            }
            restStart = k + 2;
        }
    }

    Message folded;
    folded.role = Role::user;
    folded.content.push_back(TextBlock {
        transcript(std::vector<Message>(messages.begin(), messages.begin() + static_cast<std::ptrdiff_t>(foldedEnd))) });
    for (auto& block : carried)
        folded.content.push_back(std::move(block));

    std::vector<Message> result;
    result.reserve(1 + messages.size() - std::min(restStart, messages.size()));
    result.push_back(std::move(folded));
    for (std::size_t i = restStart; i < messages.size(); ++i)
        result.push_back(messages[i]);
    return result;
}

std::string GatewayHistory::transcript(const std::vector<Message>& messages)
{
    std::string out = "The conversation so far, as a transcript (resent by the client, not a live exchange):\n";
    for (const Message& message : messages) {
        out += "\n[";
        out += message.role == Role::assistant ? "assistant" : "user";
        out += "]\n";
        for (const ContentBlock& block : message.content) {
            std::visit(
                [&](const auto& b) {
                    using Block = std::decay_t<decltype(b)>;
                    if constexpr (std::is_same_v<Block, TextBlock>) {
                        out += b.text;
                        out += '\n';
                    } else if constexpr (std::is_same_v<Block, ToolUseBlock>) {
                        out += "[tool call " + b.name + "] ";
                        std::string input = json(b.input);
                        auto [kept, removed] = cut(input, toolInputLimit);
                        out += kept;
                        appendTruncationNote(out, removed);
                        out += '\n';
                    } else {
                        out += b.isError ? "[tool result (error)]\n" : "[tool result]\n";
                        auto [kept, removed] = cut(b.content, toolResultLimit);
                        appendToolOutput(out, kept);
                        appendTruncationNote(out, removed);
                        out += "\n[end of tool result]\n";
                    }
                },
                block);
        }
    }
    return out;
}

std::string GatewayHistory::json(const JSONValue& value)
{
    try {
        return value.serialized({ .sortedKeys = true });
    } catch (const JSONError&) {
        return "{}";
    }
}

} // namespace zephra
