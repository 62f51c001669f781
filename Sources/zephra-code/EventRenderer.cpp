/*
 * Turns each agent event into the text printed for it. Model text passes through unchanged, tool
 * calls and results become short marked lines, and the end of a run or a context compaction
 * becomes a bracketed note. Other event kinds render as the empty string, so a caller can print
 * every result without checking its kind.
 */
#include "zephra-code/EventRenderer.h"

#include "ZephraTranscriptCore/ToolSummary.h"

#include <type_traits>

namespace zephra {

namespace {

std::string resultLine(const ToolOutput& output)
{
    const std::string& text = output.text;
    // Counts newline characters plus one, so "a\nb\n" counts three lines and is reported as "+2
    // more lines".
    std::size_t lineCount = 1;
    for (char c : text)
        lineCount += c == '\n';
    // Only the first line is shown, shortened by shortenedText with a limit of 100.
    std::string first = text.substr(0, text.find('\n'));
    std::string line = output.isError ? "  ↳ error: " : "  ↳ ";
    line += shortenedText(std::move(first), 100);
    if (lineCount >= 2)
        line += " (+" + std::to_string(lineCount - 1) + " more lines)";
    return line + "\n";
}

std::string finishedText(const AgentStopReason& reason)
{
    using Kind = AgentStopReason::Kind;
    switch (reason.kind) {
    case Kind::failed:
        return "\n[error: " + reason.text.value_or("") + "]\n";
    case Kind::blockedByHook:
        return "\n[prompt blocked by hook: " + reason.text.value_or("") + "]\n";
    case Kind::stoppedByHook:
        return "\n[stopped by hook" + (reason.text ? ": " + *reason.text : std::string()) + "]\n";
    case Kind::completed:
        // A normal completion adds nothing after the answer.
        return "";
    case Kind::maxTurns:
        return "\n[stopped: turn limit reached]\n";
    case Kind::cancelled:
        return "\n[cancelled]\n";
    }
    // Reached only for a kind value outside the cases listed above.
    return "";
}

} // namespace

std::string EventRenderer::render(const AgentEvent& event)
{
    return std::visit(
        [](const auto& payload) -> std::string {
            using T = std::decay_t<decltype(payload)>;
            if constexpr (std::is_same_v<T, AgentEvent::Text>)
                return payload.text;
            else if constexpr (std::is_same_v<T, AgentEvent::ToolUse>)
                return "\n▸ " + payload.name + " " + toolSummary(payload.input) + "\n";
            else if constexpr (std::is_same_v<T, AgentEvent::ToolResult>)
                return resultLine(payload.output);
            else if constexpr (std::is_same_v<T, AgentEvent::Finished>)
                return finishedText(payload.reason);
            else if constexpr (std::is_same_v<T, AgentEvent::Compacted>)
                return "\n[context compacted: " + std::to_string(payload.before) + " → "
                    + std::to_string(payload.after) + " messages]\n";
            else if constexpr (std::is_same_v<T, AgentEvent::CompactionFailed>)
                return "\n[could not compact the context: " + payload.description + "]\n";
            else
                return ""; // thinking and context usage are not printed
        },
        event.value);
}

} // namespace zephra
