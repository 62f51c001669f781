#pragma once

#include "ZephraCodeKit/Tooling/AgentTool.h"
#include "ZephraModelKit/Support/UUID.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace zephra {

// "EnterWorktree": creates or re-enters a git worktree under `root` and moves
// the session (its workspace and its shell's folder) into it.
class EnterWorktreeTool final : public AgentTool {
public:
    static constexpr std::string_view toolName = "EnterWorktree";

    explicit EnterWorktreeTool(std::filesystem::path root, UUIDSource makeID = defaultUUIDSource());

    const std::filesystem::path& root() const { return m_root; }

    std::string name() const override { return std::string(toolName); }
    std::string description() const override;
    JSONValue inputSchema() const override;
    bool isReadOnly() const override { return false; }
    ToolOutput run(const JSONValue& input, const ToolContext& context, std::stop_token token) const override;

private:
    std::filesystem::path m_root;
    UUIDSource m_makeID;
};

// "ExitWorktree": leaves the worktree, keeping it on disk or removing it
// after a check for work that would be lost.
class ExitWorktreeTool final : public AgentTool {
public:
    static constexpr std::string_view toolName = "ExitWorktree";

    std::string name() const override { return std::string(toolName); }
    std::string description() const override;
    JSONValue inputSchema() const override;
    bool isReadOnly() const override { return false; }
    ToolOutput run(const JSONValue& input, const ToolContext& context, std::stop_token token) const override;
};

} // namespace zephra
