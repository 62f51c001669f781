#include "ZephraModelKit/ModelProvider.h"

namespace zephra {

std::string_view toText(ReasoningEffort effort)
{
    switch (effort) {
    case ReasoningEffort::low:
        return "low";
    case ReasoningEffort::medium:
        return "medium";
    case ReasoningEffort::high:
        return "high";
    case ReasoningEffort::xhigh:
        return "xhigh";
    case ReasoningEffort::max:
        return "max";
    }
    return {};
}

std::optional<ReasoningEffort> reasoningEffortFromText(std::string_view text)
{
    for (auto effort : allReasoningEfforts) {
        if (toText(effort) == text)
            return effort;
    }
    return std::nullopt;
}

std::string_view label(ReasoningEffort effort)
{
    switch (effort) {
    case ReasoningEffort::low:
        return "Baixo";
    case ReasoningEffort::medium:
        return "Médio";
    case ReasoningEffort::high:
        return "Alto";
    case ReasoningEffort::xhigh:
        return "Muito alto";
    case ReasoningEffort::max:
        return "Máximo";
    }
    return {};
}

namespace {

std::string_view stopReasonText(ModelStopReason reason)
{
    switch (reason) {
    case ModelStopReason::endTurn:
        return "endTurn";
    case ModelStopReason::toolUse:
        return "toolUse";
    case ModelStopReason::maxTokens:
        return "maxTokens";
    }
    return {};
}

struct Describer {
    std::string operator()(const ModelEvent::Text& e) const { return "text(" + e.text + ")"; }
    std::string operator()(const ModelEvent::Thinking& e) const { return "thinking(" + e.text + ")"; }
    std::string operator()(const ModelEvent::ToolUse& e) const
    {
        std::string input;
        try {
            input = e.input.serialized();
        } catch (const JSONError&) {
            input = "<unwritable>";
        }
        return "toolUse(" + e.id + ", " + e.name + ", " + input + ")";
    }
    std::string operator()(const ModelEvent::Usage& e) const
    {
        return "usage(" + std::to_string(e.usage.inputTokens) + ", " + std::to_string(e.usage.outputTokens) + ", "
            + std::to_string(e.usage.cacheReadTokens) + ", " + std::to_string(e.usage.cacheCreationTokens) + ")";
    }
    std::string operator()(const ModelEvent::Cost& e) const { return "cost(" + std::to_string(e.credits) + ")"; }
    std::string operator()(const ModelEvent::Stop& e) const { return "stop(" + std::string(stopReasonText(e.reason)) + ")"; }
    std::string operator()(const ModelEvent::HistorySignature& e) const { return "historySignature(" + e.signature + ")"; }
};

}

std::string describe(const ModelEvent& event)
{
    return std::visit(Describer {}, event.value);
}

} // namespace zephra
