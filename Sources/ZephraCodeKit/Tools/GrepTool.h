#pragma once

#include "ZephraCodeKit/Tooling/AgentTool.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zephra {

// The "Grep" tool: searches file contents with an ICU regular expression, line
// by line, below a folder (or in one file), leaving out generated folders,
// read-denied files, files over 10 MiB, binary files and anything that is not
// a regular file. Answers with the matching files, the matching lines or the
// count of matching lines per file.
class GrepTool final : public AgentTool {
public:
    static constexpr std::string_view toolName = "Grep";
    static constexpr std::int64_t defaultHeadLimit = 1000;
    static constexpr std::int64_t largestFile = 10485760; // bytes; larger files are skipped
    static constexpr std::size_t binarySniffWindow = 8000;
    static constexpr std::size_t longestShownLine = 2000; // characters

    // Files are searched by up to `workers` threads; the answer does not
    // depend on their number.
    explicit GrepTool(std::size_t workers = defaultWorkers());

    std::string name() const override { return std::string(toolName); }
    std::string description() const override;
    JSONValue inputSchema() const override;
    bool isReadOnly() const override { return true; }
    // Throws only CancellationError.
    ToolOutput run(const JSONValue& input, const ToolContext& context, std::stop_token token) const override;

    static std::size_t defaultWorkers();

private:
    std::size_t m_workers;
};

} // namespace zephra
