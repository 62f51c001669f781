/*
 * Separates the trailing next-steps block from an answer, even while the answer is still
 * streaming.
 */
#include "ZephraTranscriptCore/NextSteps.h"

#include "ZephraModelKit/Support/Text.h"

namespace zephra {

NextSteps::Split NextSteps::split(std::string_view answer)
{
    const std::size_t start = answer.find(open);
    if (start == std::string_view::npos) {
        // An opening tag still arriving is hidden.
        const std::size_t last = answer.rfind('<');
        // For example, "Done.\n<next" ends with a prefix of the opening tag, so the text becomes
        // "Done." and there are no steps.
        if (last != std::string_view::npos && open.starts_with(answer.substr(last)))
            return { std::string(text::trimmingWhitespaceAndNewlines(answer.substr(0, last))), {} };
        return { std::string(answer), {} };
    }
    Split result { std::string(text::trimmingWhitespaceAndNewlines(answer.substr(0, start))), {} };
    const std::size_t bodyStart = start + open.size();
    const std::size_t end = answer.find(close, bodyStart);
    // No steps are given until the closing tag arrives. Text after the closing tag is dropped.
    if (end == std::string_view::npos)
        return result;
    std::string_view body = answer.substr(bodyStart, end - bodyStart);
    // Empty pieces are skipped and at most three steps are kept: "a | | b | c | d" gives a, b and
    // c.
    while (result.steps.size() < limit) {
        const std::size_t bar = body.find('|');
        std::string_view step = text::trimmingWhitespaceAndNewlines(body.substr(0, bar));
        if (!step.empty())
            result.steps.emplace_back(step);
        if (bar == std::string_view::npos)
            break;
        body.remove_prefix(bar + 1);
    }
    return result;
}

} // namespace zephra
