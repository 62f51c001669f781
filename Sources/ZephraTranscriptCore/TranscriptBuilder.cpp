#include "ZephraTranscriptCore/TranscriptBuilder.h"

#include "ZephraCodeKit/Agent/ContextCompactor.h"
#include "ZephraCodeKit/Skills/SkillRenderer.h"
#include "ZephraModelKit/Support/Regex.h"
#include "ZephraModelKit/Support/Text.h"
#include "zephra-code/EventRenderer.h"

#include <unordered_map>

namespace zephra {

namespace {

struct StoredResult {
    const std::string* content = nullptr;
    bool isError = false;
};

using ResultIndex = std::unordered_map<std::string_view, StoredResult>;

ResultIndex indexResults(const std::vector<Message>& messages)
{
    ResultIndex index;
    for (const Message& message : messages) {
        if (message.role != Role::user)
            continue;
        for (const ContentBlock& block : message.content)
            if (const auto* result = std::get_if<ToolResultBlock>(&block))
                index[result->toolUseId] = { &result->content, result->isError }; // the later result wins
    }
    return index;
}

// A pattern that cannot finish on some text leaves that text as it is.
std::string removingAll(const Regex& pattern, std::string text)
{
    try {
        return pattern.replacingAll(text, "");
    } catch (const RegexError&) {
        return text;
    }
}

// What the user typed, without the attached files and the notes on
// mentioned files the engine added.
std::string typedText(std::string_view block)
{
    if (std::optional<std::string> skill = SkillRenderer::invokedSkillName(block))
        return "/" + *skill;
    static const Regex attachedFile(R"((?s)<file path="[^"]*">.*?</file>)");
    static const Regex unattachedNote(R"(\[@[^\]]*not attached:[^\]]*\])");
    std::string text(block);
    if (text.find("<file path=\"") != std::string::npos)
        text = removingAll(attachedFile, std::move(text));
    if (text.find("not attached:") != std::string::npos)
        text = removingAll(unattachedNote, std::move(text));
    return std::string(text::trimmingWhitespaceAndNewlines(text));
}

std::optional<std::string> stringMember(const JSONValue& input, std::string_view key)
{
    const JSONValue* value = input.find(key);
    if (const std::string* text = value ? value->asString() : nullptr)
        return *text;
    return std::nullopt;
}

void appendToolCall(std::vector<TranscriptItem>& items, const ToolUseBlock& use, const ResultIndex& results, Date now)
{
    auto found = results.find(use.id);
    const StoredResult* result = found == results.end() ? nullptr : &found->second;

    ToolCallItem call;
    call.id = use.id;
    call.name = use.name;
    call.summary = EventRenderer::toolSummary(use.input);
    call.change = FileChange::from(use.name, use.input);
    if (use.name == "BashOutput" || use.name == "KillShell")
        call.shellID = ToolCallItem::addressedShellID(use.name, use.input);
    else if (use.name == "Bash" && result)
        call.shellID = ToolCallItem::startedShellID(*result->content);
    call.command = stringMember(use.input, "command");
    call.status = result && !result->isError ? ToolCallItem::Status::succeeded : ToolCallItem::Status::failed;
    if (result)
        call.output = *result->content;
    call.startedAt = now;
    items.push_back(TranscriptItem { std::move(call) });

    if (!result || result->isError || !MediaJobs::startsCard(use.name))
        return;
    std::vector<std::string> ids = MediaJobs::ids(*result->content);
    if (ids.empty())
        return;
    std::vector<MediaJob> jobs;
    for (std::string& id : ids)
        jobs.push_back(MediaJob { std::move(id), MediaJob::Status::pending });
    items.push_back(TranscriptItem { MediaCardItem::make(use.id, use.name, std::move(jobs), false) });
}

void appendUserMessage(std::vector<TranscriptItem>& items, const Message& message, const UUIDSource& newID)
{
    std::optional<std::string> taken;
    for (const ContentBlock& block : message.content) {
        const auto* text = std::get_if<TextBlock>(&block);
        if (!text)
            continue;
        if (text->text.starts_with(ContextCompactor::continuationHeader))
            items.push_back(TranscriptItem { TranscriptItem::Notice {
                newID(), std::string(TranscriptBuilder::compactedNotice), NoticeKind::info } });
        else if (!taken)
            taken = typedText(text->text);
    }
    if (taken && !taken->empty())
        items.push_back(TranscriptItem { TranscriptItem::User { newID(), std::move(*taken) } });
}

} // namespace

std::vector<TranscriptItem> TranscriptBuilder::items(const std::vector<Message>& messages)
{
    return items(messages, defaultUUIDSource(), Date::now());
}

std::vector<TranscriptItem> TranscriptBuilder::items(
    const std::vector<Message>& messages, const UUIDSource& newID, Date now)
{
    const ResultIndex results = indexResults(messages);
    std::vector<TranscriptItem> items;
    items.reserve(messages.size());
    for (const Message& message : messages) {
        if (message.role == Role::user) {
            appendUserMessage(items, message, newID);
            continue;
        }
        for (const ContentBlock& block : message.content) {
            if (const auto* text = std::get_if<TextBlock>(&block)) {
                if (!text->text.empty())
                    items.push_back(TranscriptItem { TranscriptItem::Assistant { newID(), text->text, false } });
            } else if (const auto* use = std::get_if<ToolUseBlock>(&block)) {
                appendToolCall(items, *use, results, now);
            }
        }
    }
    return items;
}

} // namespace zephra
