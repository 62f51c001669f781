/*
 * Chooses the activity line shown at the foot of a running turn, maps tool names to Portuguese
 * verbs and formats elapsed time. current reports the newest running tool call, labelled through
 * verb; failing that it reports "Pensando" from `since`, unless some thinking item is still open.
 */
#include "ZephraTranscriptCore/ActivityStatus.h"

#include <cmath>
#include <cstdint>

namespace zephra {

std::optional<ActivityStatus> ActivityStatus::current(const std::vector<TranscriptItem>& items, Date since)
{
    // Scanning from the end makes the newest running call win when several are running.
    for (auto it = items.rbegin(); it != items.rend(); ++it) {
        const ToolCallItem* call = it->toolCall();
        if (!call || call->status != ToolCallItem::Status::running)
            continue;
        // An empty summary becomes no detail; only a Bash call passes on its command.
        return ActivityStatus { verb(call->name), call->summary.empty() ? std::nullopt : std::optional(call->summary),
            call->startedAt, call->name == "Bash" ? call->command : std::nullopt };
    }
    // An open thought anywhere in the transcript, not only the last item, suppresses the line.
    for (const TranscriptItem& item : items)
        if (const ThinkingItem* thought = item.thinking(); thought && !thought->endedAt)
            return std::nullopt;
    return ActivityStatus { "Pensando", std::nullopt, since, std::nullopt };
}

std::string ActivityStatus::verb(std::string_view toolName)
{
    struct Entry {
        std::string_view tool;
        std::string_view label;
    };
    static constexpr Entry table[] = { { "Bash", "Executando" }, { "Read", "Lendo" }, { "Edit", "Editando" },
        { "Write", "Escrevendo" }, { "NotebookEdit", "Escrevendo" }, { "Glob", "Buscando" }, { "Grep", "Buscando" },
        { "WebFetch", "Abrindo" }, { "WebSearch", "Pesquisando" }, { "TodoWrite", "Planejando" },
        { "Agent", "Delegando" }, { "Task", "Delegando" } };
    for (const Entry& entry : table)
        if (entry.tool == toolName)
            return std::string(entry.label);
    // Unlisted tools fall back to their own name, e.g. "Usando Foo".
    return "Usando " + std::string(toolName);
}

std::string ActivityStatus::elapsedText(double seconds)
{
    // Differences of two dates are all the callers pass; anything else reads as 0.
    std::int64_t s = 0;
    if (std::isfinite(seconds) && seconds > 0)
        s = seconds >= 9.2e18 ? INT64_MAX : static_cast<std::int64_t>(seconds);
    if (s < 60)
        return std::to_string(s) + "s";
    if (s < 3600)
        return std::to_string(s / 60) + "m " + std::to_string(s % 60) + "s";
    // Hours drop the seconds: 3725 s is 1 h with 125 s left, 2 whole minutes, giving "1h 2m".
    return std::to_string(s / 3600) + "h " + std::to_string(s % 3600 / 60) + "m";
}

} // namespace zephra
