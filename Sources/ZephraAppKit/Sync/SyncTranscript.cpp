/*
 * Turns transcript rows into sync items whose texts, tool output and diffs are capped, then packs
 * them into payloads. `item` maps each row variant to one item, and `change` handles file edits
 * and writes. `measured` sizes an item by its serialized JSON, and `chunks` runs any item over
 * `itemBudget` through `fitted` before grouping. `fittedState` separately bounds the live session
 * state, which `chunks` attaches to the last payload only.
 */
#include "ZephraAppKit/Sync/SyncTranscript.h"

#include "ZephraModelKit/Support/Text.h"
#include "ZephraSync/SyncJSON.h"

#include <algorithm>

namespace zephra::SyncTranscript {

namespace {

constexpr std::string_view ellipsis = "…";

// When the byte size is already within the limit, the text is returned without counting graphemes,
// since a character takes at least one byte. Otherwise the first `limit` graphemes are kept and
// the ellipsis is appended, so a cut result has limit + 1 characters.
std::string cutCharacters(const std::string& text, std::size_t limit)
{
    if (text.size() <= limit || text::graphemeCount(text) <= limit)
        return text;
    return std::string(text::graphemePrefix(text, limit)) + std::string(ellipsis);
}

SyncItem::ToolStatus statusOf(ToolCallItem::Status status)
{
    switch (status) {
    case ToolCallItem::Status::running:
        return SyncItem::ToolStatus::running;
    case ToolCallItem::Status::succeeded:
        return SyncItem::ToolStatus::succeeded;
    case ToolCallItem::Status::failed:
        return SyncItem::ToolStatus::failed;
    }
    return SyncItem::ToolStatus::running;
}

SyncDiffLine::Kind lineKindOf(DiffLine::Kind kind)
{
    switch (kind) {
    case DiffLine::Kind::removed:
        return SyncDiffLine::Kind::removed;
    case DiffLine::Kind::added:
        return SyncDiffLine::Kind::added;
    default:
        return SyncDiffLine::Kind::context;
    }
}

std::string mediaText(const TranscriptItem& row, const MediaCardItem& card, Date now)
{
    std::string text = row.accessibilityLabel(now);
    for (const auto& job : card.jobs) {
        if (job.url)
            text += "\n" + job.url->text();
    }
    return text;
}

// Cuts `field` by at least the excess over the budget and at least one byte.
bool shorten(std::string& field, std::int64_t size)
{
    if (field.empty())
        return false;
    const auto bytes = static_cast<std::int64_t>(field.size());
    // The target is the field's length minus the item's excess, but never more than its length
    // minus one. With a 1000-byte field and an item measured at 38500 bytes, the excess is 500, so
    // the field is cut to 500 bytes, ellipsis included. An excess beyond the field's length gives
    // a target under 4, so `cut` empties the field.
    field = cut(field, std::min(bytes - (size - itemBudget), bytes - 1));
    return true;
}

} // namespace

std::string cut(const std::string& text, std::int64_t bytes)
{
    if (static_cast<std::int64_t>(text.size()) <= bytes)
        return text;
    // Too small for any character plus the three-byte ellipsis, so the result is empty rather than
    // an ellipsis alone.
    if (bytes < 4)
        return {};
    // Three bytes are kept for the ellipsis. For 10 ASCII bytes cut to 8, room is 5, giving five
    // characters and then the ellipsis, 8 bytes in all.
    const std::size_t room = static_cast<std::size_t>(bytes - 3);
    std::size_t end = 0;
    std::string_view rest = text;
    while (!rest.empty()) {
        const std::size_t next = text::graphemePrefix(rest, 1).size();
        if (end + next > room)
            break;
        end += next;
        rest.remove_prefix(next);
    }
    return text.substr(0, end) + std::string(ellipsis);
}

SyncChange change(const FileChange& fileChange)
{
    SyncChange result;
    result.path = fileChange.path();
    if (const auto* edit = std::get_if<FileChange::Edit>(&fileChange.value)) {
        result.kind = SyncChange::Kind::edit;
        for (std::size_t i = 0; i < std::min(edit->diff.size(), diffLineCount); ++i)
            result.lines.push_back({ lineKindOf(edit->diff[i].kind), cutCharacters(edit->diff[i].text, diffLineLength) });
        // Counts come from the whole diff, so they stay exact even when only the first
        // `diffLineCount` lines are sent.
        const auto counts = LineDiff::counts(edit->diff);
        result.added = counts.added;
        result.removed = counts.removed;
        result.truncated = edit->diff.size() > diffLineCount;
    } else {
        const auto& write = std::get<FileChange::Write>(fileChange.value);
        result.kind = SyncChange::Kind::write;
        for (std::size_t i = 0; i < std::min(write.preview.size(), diffLineCount); ++i)
            result.lines.push_back({ SyncDiffLine::Kind::added, cutCharacters(write.preview[i], diffLineLength) });
        result.added = write.lineCount;
        result.removed = 0;
        result.lineCount = write.lineCount;
        result.truncated = static_cast<std::int64_t>(write.preview.size()) < write.lineCount;
    }
    return result;
}

SyncItem item(const TranscriptItem& row, Date now)
{
    SyncItem synced;
    synced.id = row.id();
    std::visit(
        [&](const auto& value) {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, TranscriptItem::User>) {
                synced.kind = SyncItem::Kind::user;
                synced.text = cutCharacters(value.text, textLimit);
            } else if constexpr (std::is_same_v<T, TranscriptItem::Assistant>) {
                synced.kind = SyncItem::Kind::assistant;
                synced.text = cutCharacters(value.text, textLimit);
                synced.isStreaming = value.isStreaming;
            } else if constexpr (std::is_same_v<T, ThinkingItem>) {
                synced.kind = SyncItem::Kind::thinking;
                synced.text = cutCharacters(value.text, textLimit);
                // A thinking row streams until it has an end time; its duration is set only once
                // it has ended.
                synced.isStreaming = !value.endedAt.has_value();
                if (value.endedAt)
                    synced.seconds = value.seconds(now);
            } else if constexpr (std::is_same_v<T, ToolCallItem>) {
                synced.kind = SyncItem::Kind::tool;
                synced.text = cutCharacters(value.summary, summaryLimit);
                synced.toolName = value.name;
                synced.toolStatus = statusOf(value.status);
                if (value.output)
                    synced.toolOutput = cutCharacters(*value.output, outputLimit);
                if (value.change)
                    synced.change = change(*value.change);
            } else if constexpr (std::is_same_v<T, TranscriptItem::Notice>) {
                synced.kind = SyncItem::Kind::notice;
                synced.text = cutCharacters(value.text, textLimit);
                synced.isError = value.kind == NoticeKind::error;
            } else {
                synced.kind = SyncItem::Kind::notice;
                synced.text = cutCharacters(mediaText(row, value, now), textLimit);
                // An error only when nothing is pending and every job failed; since `all_of` is
                // true for an empty range, a settled card with no jobs also counts as an error.
                synced.isError = !value.isPending()
                    && std::all_of(value.jobs.begin(), value.jobs.end(),
                        [](const MediaJob& job) { return job.status == MediaJob::Status::failed; });
            }
        },
        row.value);
    return synced;
}

std::vector<SyncItem> items(const std::vector<TranscriptItem>& rows, Date now)
{
    std::vector<SyncItem> result;
    result.reserve(rows.size());
    for (const auto& row : rows)
        result.push_back(item(row, now));
    return result;
}

// The size is the serialized JSON byte count. When serialization throws, `unencodableSize` is used
// instead; it is above `itemBudget`, so the item goes through `fitted`.
std::int64_t measured(const SyncItem& item)
{
    try {
        return static_cast<std::int64_t>(item.json().serialized(JSONWriteOptions {}).size());
    } catch (...) {
        return unencodableSize;
    }
}

// Shrinks in a fixed order, remeasuring after each step: diff lines first, then tool output, then
// the main text. The result may still be over budget once all three are exhausted.
SyncItem fitted(SyncItem item, std::int64_t size)
{
    while (size > itemBudget && item.change && !item.change->lines.empty()) {
        auto& lines = item.change->lines;
        // Halves the kept lines on each pass (160, then 80, then 40 and so on) and removes a lone
        // last line outright, so the loop ends.
        const std::size_t drop = lines.size() == 1 ? 1 : lines.size() / 2;
        lines.resize(lines.size() - drop);
        item.change->truncated = true;
        size = measured(item);
    }
    // `shorten` returns false on an empty field, which stops the loop even if the item is still
    // too large.
    while (size > itemBudget && item.toolOutput && shorten(*item.toolOutput, size))
        size = measured(item);
    while (size > itemBudget && shorten(item.text, size))
        size = measured(item);
    return item;
}

SyncSessionState fittedState(SyncSessionState state, std::int64_t budget)
{
    const auto size = [&] { return static_cast<std::int64_t>(state.json().serialized(JSONWriteOptions {}).size()); };
    if (size() <= budget)
        return state;
    // The fixed caps all apply as soon as the state is over budget, even where one of them alone
    // would have been enough.
    if (state.approval) {
        state.approval->tool = cut(state.approval->tool, 200);
        state.approval->summary = cut(state.approval->summary, 2000);
        if (state.approval->reason)
            state.approval->reason = cut(*state.approval->reason, 1000);
    }
    if (state.question) {
        for (auto& item : state.question->items) {
            item.question = cut(item.question, 1000);
            if (item.header)
                item.header = cut(*item.header, 200);
            for (auto& option : item.options) {
                option.label = cut(option.label, 200);
                if (option.description)
                    option.description = cut(*option.description, 400);
            }
        }
    }
    if (state.todos) {
        for (auto& todo : *state.todos)
            todo.text = cut(todo.text, 200);
    }
    // Whole entries are then dropped from the end, with the state serialized again before each
    // removal. To-dos go first, then questions down to the first one, then that question's
    // options. The approval is never removed, so the result can still exceed the budget.
    while (size() > budget && state.todos && !state.todos->empty())
        state.todos->pop_back();
    while (size() > budget && state.question && state.question->items.size() > 1)
        state.question->items.pop_back();
    while (size() > budget && state.question && !state.question->items.empty()
        && !state.question->items.front().options.empty())
        state.question->items.front().options.pop_back();
    return state;
}

std::vector<SyncEventPayload> chunks(const std::vector<SyncItem>& items, bool snapshot,
    const std::optional<SyncSessionState>& state)
{
    // Starts with one empty group, so an empty list still yields one payload carrying the state
    // and the snapshot flag.
    std::vector<std::vector<SyncItem>> groups(1);
    std::int64_t total = 0;
    for (const auto& original : items) {
        std::int64_t size = measured(original);
        SyncItem item = original;
        if (size > itemBudget) {
            item = fitted(std::move(item), size);
            size = measured(item);
        }
        // A new group begins when this item would push the running total past `itemBudget`, but
        // never while the current group is empty. An item still over budget after fitting
        // therefore travels alone. Sizes 20000, 15000 and 10000 give a group of two, then a group
        // of one.
        if (total + size > itemBudget && !groups.back().empty()) {
            groups.emplace_back();
            total = 0;
        }
        groups.back().push_back(std::move(item));
        total += size;
    }
    std::vector<SyncEventPayload> payloads;
    for (std::size_t i = 0; i < groups.size(); ++i) {
        SyncEventPayload payload;
        payload.upserts = std::move(groups[i]);
        // Only the last payload carries the state, and only the first is marked as a snapshot; a
        // single payload carries both.
        if (i + 1 == groups.size())
            payload.state = state;
        if (i == 0 && snapshot)
            payload.snapshot = true;
        payloads.push_back(std::move(payload));
    }
    return payloads;
}

} // namespace zephra::SyncTranscript
