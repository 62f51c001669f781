/*
 * Derives the display values of transcript rows: a thought's measured length, the shell a call
 * started or addressed, a media card's pending state and id, a row's id, and the Portuguese spoken
 * labels built from a row's payload. Every function only reads the row; the labels read the clock
 * only through the now they are given, except accessibilityLabel() with no arguments, which passes
 * Date::now().
 */
#include "ZephraTranscriptCore/TranscriptItem.h"

#include "ZephraModelKit/Support/Regex.h"

#include <cmath>
#include <type_traits>

namespace zephra {

namespace {

std::string_view statusWord(ToolCallItem::Status status)
{
    switch (status) {
    case ToolCallItem::Status::running:
        return "em andamento";
    case ToolCallItem::Status::succeeded:
        return "concluída";
    case ToolCallItem::Status::failed:
        return "falhou";
    }
    // Reached only for a Status value outside the three named cases.
    return "";
}

std::string changePart(const std::optional<FileChange>& change)
{
    if (!change)
        return "";
    // A Write counts the new file's lines, e.g. 1 gives ", arquivo novo com 1 linha" and 3 gives
    // "linhas"; any other change is read as an Edit and its diff is counted.
    if (const auto* write = std::get_if<FileChange::Write>(&change->value))
        return ", arquivo novo com " + std::to_string(write->lineCount) + " linha" + (write->lineCount == 1 ? "" : "s");
    const auto& edit = std::get<FileChange::Edit>(change->value);
    LineDiff::Counts counts = LineDiff::counts(edit.diff);
    return ", " + std::to_string(counts.added) + " adicionadas e " + std::to_string(counts.removed) + " removidas";
}

// E.g. a finished Bash call with summary "ls" reads "Ferramenta Bash: ls, concluída"; an empty
// summary leaves out the colon part.
std::string toolCallLabel(const ToolCallItem& call)
{
    std::string label = "Ferramenta " + call.name;
    if (!call.summary.empty())
        label += ": " + call.summary;
    label += ", ";
    label += statusWord(call.status);
    return label + changePart(call.change);
}

std::string mediaLabel(const MediaCardItem& card)
{
    std::size_t done = 0;
    std::size_t failed = 0;
    for (const MediaJob& job : card.jobs) {
        // A bool adds as 0 or 1, so these lines count the done and failed jobs.
        done += job.status == MediaJob::Status::done;
        failed += job.status == MediaJob::Status::failed;
    }
    const std::string counts = std::to_string(done) + " de " + std::to_string(card.jobs.size()) + " prontos";
    // A stalled card is never pending, so it gets the final wording even with pending jobs. A card
    // with no jobs, or with only failed ones, reads as a failure; otherwise 2 done of 3 ends in "2
    // de 3 prontos".
    if (card.isPending())
        return "Gerando no Higgsfield: " + counts;
    if (card.jobs.empty() || failed == card.jobs.size())
        return "A geração no Higgsfield falhou";
    return "Geração do Higgsfield: " + counts;
}

} // namespace

std::int64_t ThinkingItem::seconds(Date now) const
{
    const Date end = endedAt.value_or(now);
    const double rounded = std::round(end.secondsSince(startedAt)); // halves away from zero
    // Negative spans, spans under 0.5 s, and NaN all give 1: 0.4 s gives 1, 2.5 s gives 3.
    if (!(rounded >= 1)) // also NaN
        return 1;
    // Values near the int64 limit are clamped before the cast, since converting an out-of-range
    // double to an integer is undefined.
    if (rounded >= 9.2e18)
        return INT64_MAX;
    return static_cast<std::int64_t>(rounded);
}

std::optional<std::string> ToolCallItem::addressedShellID(std::string_view name, const JSONValue& input)
{
    std::string_view key;
    if (name == "BashOutput")
        key = "bash_id";
    else if (name == "KillShell")
        key = "shell_id";
    else
        return std::nullopt;
    // A missing key or a non-string value names no shell.
    const JSONValue* value = input.find(key);
    if (const std::string* text = value ? value->asString() : nullptr)
        return *text;
    return std::nullopt;
}

std::optional<std::string> ToolCallItem::startedShellID(std::string_view resultText)
{
    // The shell id is the run of non-space characters after the phrase, the pattern's one group,
    // read as groups[0]; only the first match counts.
    static const Regex pattern(R"(Started background command (\S+))");
    std::optional<Regex::Match> match;
    try {
        match = pattern.firstMatch(resultText);
    } catch (const RegexError&) {
        return std::nullopt; // a text too costly to search names no shell
    }
    if (!match)
        return std::nullopt;
    return std::string(resultText.substr(match->groups[0]->offset, match->groups[0]->length));
}

MediaCardItem MediaCardItem::make(std::string_view toolUseID, std::string tool, std::vector<MediaJob> jobs, bool stalled)
{
    // The suffix keeps the card's id apart from its call's id, which is also a row id.
    return MediaCardItem { std::string(toolUseID) + ":media", std::move(tool), std::move(jobs), stalled };
}

bool MediaCardItem::isPending() const
{
    // A card with no jobs is not pending.
    if (stalled)
        return false;
    for (const MediaJob& job : jobs)
        if (job.status == MediaJob::Status::pending)
            return true;
    return false;
}

std::string TranscriptItem::id() const
{
    // UUID payloads give upper-case text; calls and cards already hold string ids.
    return std::visit(
        [](const auto& payload) -> std::string {
            using T = std::decay_t<decltype(payload)>;
            if constexpr (std::is_same_v<T, ToolCallItem> || std::is_same_v<T, MediaCardItem>)
                return payload.id;
            else
                return payload.id.upperText();
        },
        value);
}

std::string TranscriptItem::accessibilityLabel() const
{
    return accessibilityLabel(Date::now());
}

std::string TranscriptItem::accessibilityLabel(Date now) const
{
    return std::visit(
        [now](const auto& payload) -> std::string {
            using T = std::decay_t<decltype(payload)>;
            if constexpr (std::is_same_v<T, User>)
                return "Você: " + payload.text;
            else if constexpr (std::is_same_v<T, Assistant>)
                return (payload.isStreaming ? "Assistente, ainda escrevendo: " : "Assistente: ") + payload.text;
            else if constexpr (std::is_same_v<T, ThinkingItem>)
                return payload.endedAt ? "Pensou por " + std::to_string(payload.seconds(now)) + " segundos"
                                       : std::string("Pensando");
            else if constexpr (std::is_same_v<T, ToolCallItem>)
                return toolCallLabel(payload);
            else if constexpr (std::is_same_v<T, Notice>)
                return payload.kind == NoticeKind::error ? payload.text : "Aviso: " + payload.text;
            else
                return mediaLabel(payload);
        },
        value);
}

} // namespace zephra
