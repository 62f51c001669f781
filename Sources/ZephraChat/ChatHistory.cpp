/*
 * Converts between chat entries and model messages. Each entry stores its messages as a JSON array
 * in `history`. userEntry and assistantEntry build that text, messages() decodes it back, and
 * consecutive same-role messages are merged into one so the list alternates roles.
 */
#include "ZephraChat/ChatHistory.h"

#include "ZephraModelKit/JSONWriter.h"
#include "ZephraModelKit/Support/Text.h"

namespace zephra::ChatHistory {

namespace {

std::string encode(const std::vector<Message>& messages)
{
    JSONWriter writer;
    writer.beginArray();
    for (const auto& message : messages)
        message.write(writer);
    writer.endArray();
    return writer.take();
}

// Yields nullopt both when the text is not a JSON array and when parsing or converting any element
// throws, so one bad element discards the whole history.
std::optional<std::vector<Message>> decode(const std::string& text)
{
    try {
        JSONValue value = JSONValue::parse(text);
        const JSONValue::Array* array = value.asArray();
        if (!array)
            return std::nullopt;
        std::vector<Message> messages;
        for (const auto& element : *array)
            messages.push_back(Message::fromJSON(element));
        return messages;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace

// Double quotes in the file name become single quotes so the name cannot close the attribute; for
// example, a"b.txt becomes a'b.txt. The text itself goes in unchanged.
std::string attachmentBlock(const ChatAttachmentFile& file)
{
    std::string name = file.name;
    std::replace(name.begin(), name.end(), '"', '\'');
    std::string block = "<attachment name=\"" + name + "\"";
    if (file.truncated)
        block += " truncated=\"true\"";
    block += ">\n";
    block += file.text;
    block += "\n</attachment>";
    return block;
}

ChatEntry userEntry(const std::string& id, const std::string& text, const std::vector<ChatAttachmentFile>& attachments,
    Date at)
{
    Message message;
    message.role = Role::user;
    // An empty text adds no block, so a message with only attachments holds just their blocks.
    if (!text.empty())
        message.content.push_back(TextBlock { text });
    for (const auto& file : attachments)
        message.content.push_back(TextBlock { attachmentBlock(file) });
    ChatEntry entry;
    entry.id = id;
    entry.createdAt = at;
    entry.role = ChatRole::user;
    entry.text = text;
    // An encoding failure is swallowed and leaves `history` empty; messages() then rebuilds a
    // single text message from entry.text.
    try {
        entry.history = encode({ message });
    } catch (const std::exception&) {
    }
    if (!attachments.empty()) {
        std::vector<ChatAttachmentInfo> infos;
        for (const auto& file : attachments)
            infos.push_back({ file.name, std::string(toText(file.kind)),
                static_cast<std::int64_t>(text::graphemeCount(file.text)), file.truncated });
        entry.attachments = std::move(infos);
    }
    return entry;
}

ChatEntry assistantEntry(const std::string& id, const ChatTurnOutput& output, const std::string& model, Date at)
{
    ChatEntry entry;
    // Not guarded, unlike userEntry: an encoding failure propagates to the caller before any field
    // is set.
    entry.history = encode(output.messages);
    entry.id = id;
    entry.createdAt = at;
    entry.role = ChatRole::assistant;
    entry.text = output.text;
    if (!output.thinking.empty())
        entry.thinking = output.thinking;
    entry.thinkingSeconds = output.thinkingSeconds;
    entry.model = model;
    // Zero or negative credits leave the field empty, which matches creditLine's rule of showing
    // nothing below one.
    if (output.credits >= 1)
        entry.credits = output.credits;
    return entry;
}

std::optional<std::string> creditLine(std::optional<std::int64_t> credits)
{
    if (!credits || *credits < 1)
        return std::nullopt;
    // Uses the Unicode minus sign; 1 gives "−1 crédito" and 3 gives "−3 créditos".
    return "\u2212" + std::to_string(*credits) + (*credits == 1 ? " crédito" : " créditos");
}

std::vector<Message> messages(const std::vector<ChatEntry>& entries)
{
    std::vector<Message> result;
    for (const auto& entry : entries) {
        // Error entries never reach the model.
        if (entry.isError.value_or(false))
            continue;
        std::vector<Message> taken;
        std::optional<std::vector<Message>> decoded = entry.history ? decode(*entry.history) : std::nullopt;
        if (decoded) {
            taken = std::move(*decoded);
        } else {
            Message message;
            message.role = entry.role == ChatRole::user ? Role::user : Role::assistant;
            message.content.push_back(TextBlock { entry.text });
            taken.push_back(std::move(message));
        }
        for (auto& message : taken) {
            // Merging keeps strict role alternation; for example, two user entries in a row become
            // one user message holding both sets of blocks.
            if (!result.empty() && result.back().role == message.role) {
                auto& last = result.back();
                for (auto& block : message.content)
                    last.content.push_back(std::move(block));
                // The signature is dropped because the merged content is no longer what it was
                // issued for.
                last.signature.reset();
            } else {
                result.push_back(std::move(message));
            }
        }
    }
    return result;
}

} // namespace zephra::ChatHistory
