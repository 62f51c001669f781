/*
 * Rebuilds transcript rows from stored messages in two passes: indexResults first maps each
 * tool-use id to the result block a user message carried, then build walks the messages in order.
 * User text becomes User rows and compaction notices, assistant text becomes Assistant rows, and
 * each tool use becomes a ToolCallItem joined with its indexed result, followed by a media card
 * when the call started jobs. When the caller gives the messages away, the first call for an id
 * moves the result text out of its message, and any later call with that id copies it from the row
 * that took it.
 */
#include "ZephraTranscriptCore/TranscriptBuilder.h"

#include "ZephraModelKit/ConversationText.h"
#include "ZephraTranscriptCore/ToolSummary.h"
#include "ZephraModelKit/Support/Regex.h"
#include "ZephraModelKit/Support/Text.h"

#include <optional>
#include <type_traits>
#include <unordered_map>

namespace zephra {

namespace {

// Where one tool result lives: content points into the messages (emptied once moved out), and
// takenBy holds the index in the items of the row that moved it.
struct StoredResult {
    const std::string* content = nullptr;
    bool isError = false;
    // Set when the caller gave the messages away: the first call with this
    // id takes the text instead of copying it, later ones copy from that call.
    std::string* movable = nullptr;
    std::optional<std::size_t> takenBy;
};

using ResultIndex = std::unordered_map<std::string_view, StoredResult>;

// Keys are views of the toolUseId strings inside the messages, so the index is valid only while
// the messages stay in place; only content is ever moved, never the ids. Only user messages are
// searched. movable is set only for non-const messages with mayTake true, so the copying overloads
// can never move.
template<typename Messages>
ResultIndex indexResults(Messages& messages, bool mayTake)
{
    ResultIndex index;
    for (auto& message : messages) {
        if (message.role != Role::user)
            continue;
        for (auto& block : message.content)
            if (auto* result = std::get_if<ToolResultBlock>(&block)) {
                StoredResult stored { &result->content, result->isError, nullptr, std::nullopt };
                if constexpr (!std::is_const_v<std::remove_reference_t<decltype(*result)>>)
                    if (mayTake)
                        stored.movable = &result->content;
                index[result->toolUseId] = stored; // the later result wins
            }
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
    // A block that invoked a skill is shown as the slash command alone, e.g. skill "deploy" gives
    // "/deploy", and the file patterns are not run.
    if (std::optional<std::string> skill = ConversationText::invokedSkillName(block))
        return "/" + *skill;
    static const Regex attachedFile(R"((?s)<file path="[^"]*">.*?</file>)");
    static const Regex unattachedNote(R"(\[@[^\]]*not attached:[^\]]*\])");
    std::string text(block);
    // The plain find skips the regex for the common text that has no marker at all.
    if (text.find("<file path=\"") != std::string::npos)
        text = removingAll(attachedFile, std::move(text));
    if (text.find("not attached:") != std::string::npos)
        text = removingAll(unattachedNote, std::move(text));
    // Trimming takes away the blank lines removed blocks leave; a block made only of attachments
    // becomes empty, and appendUserMessage then adds no row.
    return std::string(text::trimmingWhitespaceAndNewlines(text));
}

// A copy of the string member under key; a missing key or a non-string value gives nullopt.
std::optional<std::string> stringMember(const JSONValue& input, std::string_view key)
{
    const JSONValue* value = input.find(key);
    if (const std::string* text = value ? value->asString() : nullptr)
        return *text;
    return std::nullopt;
}

void appendToolCall(std::vector<TranscriptItem>& items, const ToolUseBlock& use, ResultIndex& results, Date now)
{
    auto found = results.find(use.id);
    StoredResult* result = found == results.end() ? nullptr : &found->second;
    const std::string* content = nullptr;
    // If an earlier row already moved this result out, the text is read from that row's output;
    // that pointer is into items, so it is used only before the push_back below, which can
    // reallocate.
    if (result)
        content = result->takenBy ? &*items[*result->takenBy].toolCall()->output : result->content;

    ToolCallItem call;
    call.id = use.id;
    call.name = use.name;
    call.summary = toolSummary(use.input);
    call.change = FileChange::from(use.name, use.input);
    // BashOutput and KillShell name their shell in the input; the shell a Bash call started is
    // only in its result text, so it needs a result.
    if (use.name == "BashOutput" || use.name == "KillShell")
        call.shellID = ToolCallItem::addressedShellID(use.name, use.input);
    else if (use.name == "Bash" && content)
        call.shellID = ToolCallItem::startedShellID(*content);
    call.command = stringMember(use.input, "command");
    // A call with no stored result counts as failed, as does one whose result is an error.
    call.status = result && !result->isError ? ToolCallItem::Status::succeeded : ToolCallItem::Status::failed;
    call.startedAt = now;

    std::vector<std::string> jobIDs;
    // Job ids are read before the move below, which empties the text content points to.
    if (result && !result->isError && MediaJobs::startsCard(use.name))
        jobIDs = MediaJobs::ids(*content);

    // Only the first call for an id moves; takenBy = items.size() is the index the push_back below
    // gives this row. Later calls, and the const overloads, copy.
    if (result && result->movable && !result->takenBy) {
        call.output = std::move(*result->movable);
        result->takenBy = items.size();
    } else if (content) {
        call.output = *content;
    }
    items.push_back(TranscriptItem { std::move(call) });

    if (jobIDs.empty())
        return;
    std::vector<MediaJob> jobs;
    for (std::string& id : jobIDs)
        jobs.push_back(MediaJob { std::move(id), MediaJob::Status::pending });
    // The card goes right after its call; make gives it the id use.id + ":media", which differs
    // from the call's own id.
    items.push_back(TranscriptItem { MediaCardItem::make(use.id, use.name, std::move(jobs), false) });
}

// Each text block starting with the continuation header gives a compaction notice; of the other
// text blocks only the first becomes the user row, and non-text blocks such as tool results add
// nothing.
void appendUserMessage(std::vector<TranscriptItem>& items, const Message& message, const UUIDSource& newID)
{
    std::optional<std::string> taken;
    for (const ContentBlock& block : message.content) {
        const auto* text = std::get_if<TextBlock>(&block);
        if (!text)
            continue;
        if (text->text.starts_with(ConversationText::continuationHeader))
            items.push_back(TranscriptItem { TranscriptItem::Notice {
                newID(), std::string(TranscriptBuilder::compactedNotice), NoticeKind::info } });
        else if (!taken)
            taken = typedText(text->text);
    }
    if (taken && !taken->empty())
        items.push_back(TranscriptItem { TranscriptItem::User { newID(), std::move(*taken) } });
}

// Messages is const for the copying overloads and non-const for the moving ones, which
// indexResults needs in order to take content. The reserve of one row per message is only a
// starting size, since rows per message vary.
template<typename Messages>
std::vector<TranscriptItem> build(Messages& messages, bool mayTake, const UUIDSource& newID, Date now)
{
    ResultIndex results = indexResults(messages, mayTake);
    std::vector<TranscriptItem> items;
    items.reserve(messages.size());
    for (const Message& message : messages) {
        if (message.role == Role::user) {
            appendUserMessage(items, message, newID);
            continue;
        }
        for (const ContentBlock& block : message.content) {
            if (const auto* text = std::get_if<TextBlock>(&block)) {
                // Empty assistant text, as in a message holding only tool uses, adds no row;
                // stored rows are never streaming.
                if (!text->text.empty())
                    items.push_back(TranscriptItem { TranscriptItem::Assistant { newID(), text->text, false } });
            } else if (const auto* use = std::get_if<ToolUseBlock>(&block)) {
                appendToolCall(items, *use, results, now);
            }
        }
    }
    return items;
}

} // namespace

std::vector<TranscriptItem> TranscriptBuilder::items(const std::vector<Message>& messages)
{
    return items(messages, defaultUUIDSource(), Date::now());
}

std::vector<TranscriptItem> TranscriptBuilder::items(
    const std::vector<Message>& messages, const UUIDSource& newID, Date now)
{
    return build(messages, false, newID, now);
}

std::vector<TranscriptItem> TranscriptBuilder::items(std::vector<Message>&& messages)
{
    return items(std::move(messages), defaultUUIDSource(), Date::now());
}

// messages is an lvalue here, so build deduces the non-const vector and, with mayTake true, moves
// result texts out of the caller's messages.
std::vector<TranscriptItem> TranscriptBuilder::items(std::vector<Message>&& messages, const UUIDSource& newID, Date now)
{
    return build(messages, true, newID, now);
}

} // namespace zephra
