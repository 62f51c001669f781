#pragma once

#include "ZephraCodeKit/Tooling/AgentTool.h"

#include <memory>
#include <mutex>
#include <vector>

namespace zephra {

// The tools sub-agents of a session may be given. The Agent tool reads it
// each time it starts one, so tools attached later (MCP servers that connect
// in the background) reach every sub-agent started afterwards.
class ToolList {
public:
    explicit ToolList(std::vector<std::shared_ptr<const AgentTool>> tools = {})
        : m_tools(std::move(tools))
    {
    }

    std::vector<std::shared_ptr<const AgentTool>> list() const
    {
        std::lock_guard lock(m_mutex);
        return m_tools;
    }
    void append(const std::vector<std::shared_ptr<const AgentTool>>& tools)
    {
        std::lock_guard lock(m_mutex);
        m_tools.insert(m_tools.end(), tools.begin(), tools.end());
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::shared_ptr<const AgentTool>> m_tools;
};

} // namespace zephra
