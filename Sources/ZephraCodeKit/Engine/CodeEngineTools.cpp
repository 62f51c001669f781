// The session's tools, in the order they are offered to the model, and the
// narrower list sub-agents may use.
#include "ZephraCodeKit/Engine/CodeEngine.h"

#include "ZephraCodeKit/MCP/MCPManager.h"
#include "ZephraCodeKit/Settings/HostTools.h"
#include "ZephraCodeKit/Skills/SkillTool.h"
#include "ZephraCodeKit/Skills/SubagentDefinition.h"
#include "ZephraCodeKit/Skills/SubagentTool.h"
#include "ZephraCodeKit/Tools/AskUserQuestionTool.h"
#include "ZephraCodeKit/Tools/BashOutputTool.h"
#include "ZephraCodeKit/Tools/BashTool.h"
#include "ZephraCodeKit/Tools/CronCreateTool.h"
#include "ZephraCodeKit/Tools/CronDeleteTool.h"
#include "ZephraCodeKit/Tools/CronListTool.h"
#include "ZephraCodeKit/Tools/EditTool.h"
#include "ZephraCodeKit/Tools/FormQuestionTool.h"
#include "ZephraCodeKit/Tools/GlobTool.h"
#include "ZephraCodeKit/Tools/GrepTool.h"
#include "ZephraCodeKit/Tools/KillShellTool.h"
#include "ZephraCodeKit/Tools/ReadTerminalTool.h"
#include "ZephraCodeKit/Tools/ReadTool.h"
#include "ZephraCodeKit/Tools/RunInTerminalTool.h"
#include "ZephraCodeKit/Tools/TodoWriteTool.h"
#include "ZephraCodeKit/Tools/WebFetchTool.h"
#include "ZephraCodeKit/Tools/WebSearchTool.h"
#include "ZephraCodeKit/Tools/WorktreeTools.h"
#include "ZephraCodeKit/Tools/WriteTool.h"
#include "ZephraModelKit/Support/HTTPClient.h"

namespace zephra {


namespace {

// A sub-agent never asks the user and never touches the app's terminal.
bool reachesSubagents(const AgentTool& tool)
{
    // Exclusion is by concrete type, so subclasses of these four tools are excluded too, while MCP
    // tools and all others pass.
    return !dynamic_cast<const AskUserQuestionTool*>(&tool) && !dynamic_cast<const FormQuestionTool*>(&tool)
        && !dynamic_cast<const RunInTerminalTool*>(&tool) && !dynamic_cast<const ReadTerminalTool*>(&tool);
}

} // namespace

void CodeEngine::buildTools(const Setup& setup)
{
    const auto& config = m_configuration;
    // This order, with the optional tools appended below, is the order the model is offered.
    std::vector<std::shared_ptr<const AgentTool>> tools = {
        std::make_shared<ReadTool>(),
        std::make_shared<EditTool>(),
        std::make_shared<WriteTool>(),
        std::make_shared<GlobTool>(),
        std::make_shared<GrepTool>(),
        std::make_shared<BashTool>(config.environment),
        std::make_shared<BashOutputTool>(),
        std::make_shared<KillShellTool>(),
        std::make_shared<EnterWorktreeTool>(config.worktreesDirectory),
        std::make_shared<ExitWorktreeTool>(),
        std::make_shared<TodoWriteTool>(),
        std::make_shared<WebFetchTool>(std::make_shared<HTTPClient>(), 100000, 5242880),
    };
    // The cron tools are offered only when the context has a scheduler. The terminal tools need a
    // configured terminal, and the question tools need an asker.
    if (m_context.scheduler) {
        tools.push_back(std::make_shared<CronCreateTool>());
        tools.push_back(std::make_shared<CronListTool>());
        tools.push_back(std::make_shared<CronDeleteTool>());
    }
    if (config.terminal) {
        tools.push_back(std::make_shared<RunInTerminalTool>());
        tools.push_back(std::make_shared<ReadTerminalTool>());
    }
    if (config.webSearch)
        tools.push_back(std::make_shared<WebSearchTool>(config.webSearch));
    if (config.asker) {
        tools.push_back(std::make_shared<AskUserQuestionTool>(config.asker));
        tools.push_back(std::make_shared<FormQuestionTool>(config.asker));
    }
    // Only the MCP tools the manager already serves when this runs are added here.
    if (setup.manager) {
        const auto& mcpTools = setup.manager->tools();
        tools.insert(tools.end(), mcpTools.begin(), mcpTools.end());
    }

    // The sub-agent list is filtered before the skill and agent tools are appended, so neither of
    // those is in it.
    std::vector<std::shared_ptr<const AgentTool>> forSubagents;
    for (const auto& tool : tools) {
        if (reachesSubagents(*tool))
            forSubagents.push_back(tool);
    }
    m_subagentTools = std::make_shared<ToolList>(std::move(forSubagents));

    // The lambda holds the shared list and calls list() each time the sub-agent tool asks for it,
    // rather than copying the tools now.
    auto subagentTools = m_subagentTools;
    auto agent = std::make_shared<SubagentTool>(setup.subagents,
        SubagentTool::ParentTools([subagentTools] { return subagentTools->list(); }), config.providerFactory,
        m_permissions, config.approver, m_context, config.worktreesDirectory, m_autoClassifier, m_modeBox, m_hooks,
        m_sessionRules, m_toolFilter);

    // Skills of project scope run only when the project is trusted. Skills of any other scope
    // always run.
    bool trusted = config.trustProject;
    tools.push_back(std::make_shared<SkillTool>(m_skills, 8000,
        shellRunner(config.projectDirectory, HostTools::withToolPath(setup.mergedEnvironment)),
        [trusted](const Skill& skill) { return trusted || skill.scope != SkillScope::project; },
        SkillTool::subagentForkRunner(agent, m_context)));
    // The skill tool forks through this same agent, and the agent is the last tool offered.
    tools.push_back(agent);

    m_tools = std::move(tools);
}

} // namespace zephra
