#pragma once

#include "ZephraCodeKit/Tooling/AgentTool.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace zephra {

// The "Glob" tool: files below a folder whose relative path matches a glob
// pattern, newest first, leaving out generated folders (unless named) and
// files the session may not read.
class GlobTool final : public AgentTool {
public:
    static constexpr std::string_view toolName = "Glob";
    static constexpr std::size_t listedLimit = 1000;

    std::string name() const override { return std::string(toolName); }
    std::string description() const override;
    JSONValue inputSchema() const override;
    bool isReadOnly() const override { return true; }
    // Throws only CancellationError.
    ToolOutput run(const JSONValue& input, const ToolContext& context, std::stop_token token) const override;
};

} // namespace zephra
