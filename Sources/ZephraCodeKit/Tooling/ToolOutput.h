#pragma once

#include "ZephraModelKit/ModelProvider.h"

#include <cstdint>
#include <string>

namespace zephra {

// What a tool call returns to the model, and what the tool itself consumed.
struct ToolOutput {
    std::string text;
    bool isError = false;
    TokenUsage usage;
    std::int64_t creditsCharged = 0;

    ToolOutput() = default;
    ToolOutput(std::string text, bool isError)
        : text(std::move(text))
        , isError(isError)
    {
    }
    static ToolOutput error(std::string text) { return ToolOutput(std::move(text), true); }

    // Usage and credits are bookkeeping, not part of what the model reads.
    bool operator==(const ToolOutput& other) const { return text == other.text && isError == other.isError; }
};

} // namespace zephra
