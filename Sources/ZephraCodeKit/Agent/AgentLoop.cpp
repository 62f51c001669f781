#include "ZephraCodeKit/Agent/AgentLoop.h"

#include "ZephraCodeKit/Hooks/HookRunner.h"
#include "ZephraCodeKit/Permissions/AutoClassifier.h"
#include "ZephraCodeKit/Permissions/PermissionModeBox.h"
#include "ZephraCodeKit/Permissions/SessionAllowRules.h"
#include "ZephraCodeKit/Processes/BackgroundJobs.h"
#include "ZephraCodeKit/Tooling/TerminalControlling.h"
#include "ZephraModelKit/Support/Text.h"

#include <map>
#include <set>

namespace zephra {

namespace {

std::vector<ToolSpec> specsOf(const std::vector<std::shared_ptr<const AgentTool>>& tools)
{
    std::vector<ToolSpec> specs;
    specs.reserve(tools.size());
    for (const auto& tool : tools)
        specs.push_back({ tool->name(), tool->description(), tool->inputSchema() });
    return specs;
}

std::vector<ToolSpec> deferrableSpecs(const std::vector<ToolSpec>& specs)
{
    std::vector<ToolSpec> catalog;
    for (const auto& spec : specs) {
        if (isDeferrableToolName(spec.name))
            catalog.push_back(spec);
    }
    return catalog;
}

AgentLoop::ModeReader modeReader(AgentLoop::ModeReader given, std::shared_ptr<PermissionModeBox> box)
{
    if (given)
        return given;
    if (box)
        return [box = std::move(box)] { return box->mode(); };
    return {};
}

} // namespace

AgentLoop::AgentLoop(Configuration configuration)
    : m_provider(std::move(configuration.provider))
    , m_toolSpecs(specsOf(configuration.tools))
    , m_permissions(std::move(configuration.permissions))
    , m_approver(std::move(configuration.approver))
    , m_context(std::move(configuration.context))
    , m_systemPrompt(std::move(configuration.systemPrompt))
    , m_maxTurns(configuration.maxTurns)
    , m_hooks(std::move(configuration.hooks))
    , m_compactor(std::move(configuration.compactor))
    , m_sessionID(std::move(configuration.sessionID))
    , m_transcriptPath(std::move(configuration.transcriptPath))
    , m_sessionAllowRules(std::move(configuration.sessionAllowRules))
    , m_announcesBackgroundJobs(configuration.announcesBackgroundJobs)
    , m_effort(std::move(configuration.effort))
    , m_toolFilter(std::move(configuration.toolFilter))
    , m_autoClassifier(std::move(configuration.autoClassifier))
    , m_currentMode(modeReader(std::move(configuration.currentMode), std::move(configuration.modeBox)))
    , m_firesTurnHooks(configuration.firesTurnHooks)
    , m_deferred(configuration.deferredTools ? std::move(configuration.deferredTools)
                                             : std::make_shared<DeferredTools>())
    , m_toolSearch(std::make_shared<ToolSearchTool>(deferrableSpecs(m_toolSpecs), m_deferred, m_toolFilter, true))
    , m_onProgress(std::move(configuration.onProgress))
    , m_specWeights(m_toolSpecs.size())
{
    m_tools[std::string(ToolSearchTool::toolName)] = m_toolSearch;
    for (std::size_t i = 0; i < configuration.tools.size(); ++i)
        m_tools[m_toolSpecs[i].name] = configuration.tools[i];
}

AgentLoop::~AgentLoop() = default;

std::optional<PermissionMode> AgentLoop::currentModeNow() const
{
    if (!m_currentMode)
        return std::nullopt;
    return m_currentMode();
}

std::vector<ToolSpec> AgentLoop::offeredTools()
{
    return offer().specs;
}

AgentLoop::OfferedTools AgentLoop::offer()
{
    std::vector<std::size_t> remaining;
    remaining.reserve(m_toolSpecs.size());
    for (std::size_t i = 0; i < m_toolSpecs.size(); ++i) {
        if (!m_toolFilter || !m_toolFilter->isDisabled(m_toolSpecs[i].name))
            remaining.push_back(i);
    }

    OfferedTools offered;
    if (remaining.size() <= DeferredTools::requestLimit) {
        for (auto index : remaining)
            offered.specs.push_back(m_toolSpecs[index]);
        offered.sources = std::move(remaining);
        return offered;
    }

    std::vector<std::size_t> direct;
    std::vector<std::string> pending;
    std::map<std::string_view, std::size_t> deferrable; // first spec of a name counts
    for (auto index : remaining) {
        const auto& name = m_toolSpecs[index].name;
        if (!isDeferrableToolName(name))
            direct.push_back(index);
        else if (deferrable.emplace(name, index).second)
            pending.push_back(name);
    }

    std::size_t budget = direct.size() < DeferredTools::requestLimit ? DeferredTools::requestLimit - 1 - direct.size() : 0;
    std::vector<std::string> loaded;
    for (auto& name : m_deferred->loadedOrder()) {
        if (deferrable.contains(name))
            loaded.push_back(std::move(name));
    }
    std::vector<std::string> taken(loaded.end() - static_cast<std::ptrdiff_t>(std::min(budget, loaded.size())), loaded.end());
    m_deferred->markOffered(taken);

    for (auto index : direct) {
        offered.specs.push_back(m_toolSpecs[index]);
        offered.sources.push_back(index);
    }
    offered.specs.push_back({ std::string(ToolSearchTool::toolName), ToolSearchTool::description(pending),
        ToolSearchTool::schema() });
    offered.sources.push_back(searchSpec);
    for (const auto& name : taken) {
        auto index = deferrable.at(name);
        offered.specs.push_back(m_toolSpecs[index]);
        offered.sources.push_back(index);
    }
    return offered;
}

std::vector<ContentBlock> AgentLoop::finishedBackgroundNotices()
{
    std::vector<ContentBlock> blocks;
    if (!m_announcesBackgroundJobs)
        return blocks;
    if (m_context.background) {
        for (auto& notice : m_context.background->takeNotifications())
            blocks.push_back(TextBlock { std::move(notice) });
    }
    if (m_context.terminal) {
        for (auto& notice : m_context.terminal->takeFinishedNotices())
            blocks.push_back(TextBlock { std::move(notice) });
    }
    return blocks;
}

ToolOutput AgentLoop::capped(ToolOutput output)
{
    // No text has more characters than bytes, so most outputs need no count.
    if (output.text.size() <= outputLimit)
        return output;
    std::string_view kept = text::graphemePrefix(output.text, outputLimit);
    if (kept.size() == output.text.size())
        return output;
    output.text = std::string(kept) + "\n\n[Output truncated at " + std::to_string(outputLimit)
        + " characters. Narrow the request (a smaller path, a stricter pattern, a limit) to see the rest.]";
    return output;
}

std::optional<std::string> AgentLoop::primaryField(const JSONValue& input)
{
    for (std::string_view key : { "command", "file_path", "notebook_path", "path", "url" }) {
        if (const auto* member = input.find(key); member && member->asString())
            return *member->asString();
    }
    return std::nullopt;
}

std::optional<std::string> AgentLoop::compactJSON(const JSONValue& value)
{
    try {
        return value.serialized({ .sortedKeys = true });
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

ToolOutput AgentLoop::perform(const Cleared& cleared, const std::stop_token& token)
{
    try {
        return capped(cleared.tool->run(cleared.input, cleared.context, token));
    } catch (const std::exception& error) {
        return ToolOutput::error(cleared.name + " failed: " + error.what());
    } catch (...) {
        return ToolOutput::error(cleared.name + " failed: unknown error");
    }
}

bool AgentLoop::isReadOnlyCall(const std::string& name) const
{
    auto it = m_tools.find(name);
    return it != m_tools.end() && it->second->isReadOnly();
}

HookInput AgentLoop::hookInput(HookEvent event) const
{
    HookInput input;
    input.event = event;
    input.sessionID = m_sessionID;
    input.cwd = m_context.resolved().workingDirectory.string();
    input.transcriptPath = m_transcriptPath;
    return input;
}

} // namespace zephra
