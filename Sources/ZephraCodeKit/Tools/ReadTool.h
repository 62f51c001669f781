#pragma once

#include "ZephraCodeKit/Tooling/AgentTool.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace zephra {

// The "Read" tool: a file's lines with their numbers, from the top or as a
// window, within a character budget. Every successful read is recorded in the
// session's read tracker as full or partial; the write tools rely on it.
class ReadTool final : public AgentTool {
public:
    static constexpr std::string_view toolName = "Read";
    static constexpr std::int64_t defaultLineLimit = 2000;
    static constexpr std::size_t outputBudget = 100000;       // characters
    static constexpr std::size_t longestShownLine = 2000;     // characters
    static constexpr std::size_t bytesRetainedPerLine = 8004;
    static constexpr std::size_t readChunk = 1048576;
    static constexpr std::int64_t sizeThreshold = 262144;     // bytes, without offset or limit

    struct Window {
        std::vector<std::string> lines;    // decoded, in file order
        std::optional<std::int64_t> total; // lines in the file, when reading reached its end
        bool stoppedForBudget = false;     // ended because the budget was spent
    };

    std::string name() const override { return std::string(toolName); }
    std::string description() const override;
    JSONValue inputSchema() const override;
    bool isReadOnly() const override { return true; }
    // Never throws.
    ToolOutput run(const JSONValue& input, const ToolContext& context, std::stop_token token) const override;

    // Lower-case extensions of files that are refused as binary.
    static const std::set<std::string, std::less<>>& binaryExtensions();

    // Lines `start` to `start + limit - 1` (both at least 1) of the file, read
    // in chunks and stopped once the running cost passes `budget`. Nothing when
    // the file cannot be opened or is not a regular file. Throws
    // CancellationError once `token` fires.
    static std::optional<Window> window(const std::string& path, std::int64_t start, std::int64_t limit,
        std::size_t budget, const std::stop_token& token = {});
};

} // namespace zephra
