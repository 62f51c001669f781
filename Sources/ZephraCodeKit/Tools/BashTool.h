#pragma once

#include "ZephraCodeKit/Tooling/AgentTool.h"

#include <cstdint>
#include <map>
#include <string>

namespace zephra {

// The tool "Bash": one shell command in the session's current folder, which
// persists between calls; sandboxed when the session has a sandbox; long
// output cut for the model and saved whole; or handed to the background jobs.
class BashTool : public AgentTool {
public:
    static constexpr std::int64_t defaultTimeoutMilliseconds = 120000;
    static constexpr std::int64_t maxTimeoutMilliseconds = 600000;
    static constexpr std::size_t shownCharacters = 30000;
    static constexpr std::int64_t maxOutputBytes = 67108864;
    static constexpr double stopGrace = 2;

    // `environment` is laid over the app's own for every command.
    explicit BashTool(std::map<std::string, std::string> environment = {});

    std::string name() const override { return "Bash"; }
    std::string description() const override;
    JSONValue inputSchema() const override;
    bool isReadOnly() const override { return false; }
    ToolOutput run(const JSONValue& input, const ToolContext& context, std::stop_token token) const override;

private:
    std::map<std::string, std::string> m_environment;
};

} // namespace zephra
