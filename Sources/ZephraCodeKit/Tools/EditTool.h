#pragma once

#include "ZephraCodeKit/Tooling/AgentTool.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace zephra {

// The "Edit" tool: replaces an exact piece of a fully read UTF-8 file, once
// (it must occur exactly once) or everywhere, and rewrites the file atomically
// through the session's checkpoint store. Matching compares bytes: texts that
// differ only in Unicode normalisation neither match nor count as identical.
class EditTool final : public AgentTool {
public:
    static constexpr std::string_view toolName = "Edit";
    // Bytes; a larger file is refused before it is read.
    static constexpr std::size_t largestFile = 10485760;

    std::string name() const override { return std::string(toolName); }
    std::string description() const override;
    JSONValue inputSchema() const override;
    bool isReadOnly() const override { return false; }
    // Input, read-rule and matching problems are error outputs; checkpoint and
    // write failures are thrown.
    ToolOutput run(const JSONValue& input, const ToolContext& context, std::stop_token token) const override;

    // Non-overlapping occurrences, scanning from the start.
    static std::size_t occurrences(std::string_view text, std::string_view piece);
};

} // namespace zephra
