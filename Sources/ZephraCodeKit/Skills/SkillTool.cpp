#include "ZephraCodeKit/Skills/SkillTool.h"

#include "ZephraCodeKit/Skills/SkillRenderer.h"
#include "ZephraModelKit/Support/Cancellation.h"
#include "ZephraModelKit/Support/Regex.h"
#include "ZephraModelKit/Support/Text.h"
#include "ZephraModelKit/Support/UTF8.h"

#include <algorithm>

namespace zephra {

SkillTool::SkillTool(SkillCatalog catalog, std::int64_t listingBudget, ShellCommandFunction shell,
    ShellAllowed shellAllowed, ForkRunner forkRunner, Activation onActivate)
    : m_catalog(std::move(catalog))
    , m_listingBudget(listingBudget)
    , m_shell(std::move(shell))
    , m_shellAllowed(std::move(shellAllowed))
    , m_forkRunner(std::move(forkRunner))
    , m_onActivate(std::move(onActivate))
{
}

SkillTool::ForkRunner SkillTool::subagentForkRunner(std::shared_ptr<const AgentTool> agent, ToolContext context)
{
    return [agent = std::move(agent), context = std::move(context)](
               const Skill& skill, const std::string& rendered, std::stop_token token) {
        JSONValue input = JSONValue::object({
            { "description", skill.name },
            { "prompt", rendered },
            { "subagent_type", skill.agent.value_or("general-purpose") },
        });
        try {
            return agent->run(input, context, token);
        } catch (const CancellationError&) {
            throw;
        } catch (const std::exception& error) {
            return ToolOutput::error("Skill '" + skill.name + "' failed in its subagent: " + error.what());
        } catch (...) {
            return ToolOutput::error("Skill '" + skill.name + "' failed in its subagent: unknown error");
        }
    };
}

std::string SkillTool::description() const
{
    return "Load a skill: specialized instructions for a kind of task. Call this when a listed skill matches the "
           "request.\n\nAvailable skills:\n"
        + m_catalog.listing(m_listingBudget);
}

JSONValue SkillTool::inputSchema() const
{
    static const JSONValue schema = JSONValue::object({
        { "type", "object" },
        { "properties",
            JSONValue::object({
                { "skill", JSONValue::object({ { "type", "string" }, { "description", "Skill name, exactly as listed" } }) },
                { "args",
                    JSONValue::object({ { "type", "string" }, { "description", "Arguments for the skill, if it takes any" } }) },
            }) },
        { "required", JSONValue::array({ "skill" }) },
    });
    return schema;
}

ToolOutput SkillTool::run(const JSONValue& input, const ToolContext&, std::stop_token token) const
{
    const JSONValue* skillMember = input.find("skill");
    const std::string* given = skillMember ? skillMember->asString() : nullptr;
    if (!given || given->empty())
        return ToolOutput::error("skill is required");
    std::string name = given->starts_with("/") ? given->substr(1) : *given;

    const Skill* skill = m_catalog.skill(name);
    if (!skill) {
        std::vector<std::string> available;
        for (const auto& candidate : m_catalog.skills)
            if (!candidate.disableModelInvocation)
                available.push_back(candidate.name);
        std::sort(available.begin(), available.end());
        std::string list;
        for (std::size_t i = 0; i < available.size(); ++i)
            list += (i ? ", " : "") + available[i];
        return ToolOutput::error("Unknown skill '" + name + "'. Available skills: " + list);
    }
    if (skill->disableModelInvocation)
        return ToolOutput::error(
            "Skill '" + skill->name + "' can only be invoked by the user (it sets disable-model-invocation).");

    const JSONValue* argsMember = input.find("args");
    const std::string* args = argsMember ? argsMember->asString() : nullptr;
    std::string rendered = SkillRenderer::render(
        *skill, args ? *args : std::string(), SkillRenderer::runner(m_shellAllowed && m_shellAllowed(*skill), m_shell), token);
    if (m_onActivate)
        m_onActivate(*skill);
    if (skill->runsInFork() && m_forkRunner)
        return m_forkRunner(*skill, rendered, token);
    return ToolOutput("Launching skill: " + skill->name + "\nBase directory for this skill: " + skill->directory.string()
            + "\n\n" + rendered,
        false);
}

std::optional<SlashCommand> SlashCommand::parse(std::string_view text)
{
    text = text::trimmingWhitespaceAndNewlines(text);
    if (!text.starts_with("/"))
        return std::nullopt;
    text.remove_prefix(1);
    std::size_t end = 0;
    while (end < text.size()) {
        auto decoded = utf8::decode(text, end);
        if (text::isWhitespaceOrNewline(decoded.scalar))
            break;
        end += decoded.length;
    }
    std::string name(text.substr(0, end));
    static const Regex validName("[A-Za-z][A-Za-z0-9:_-]*");
    if (name.empty() || !validName.matchesWhole(name))
        return std::nullopt;
    return SlashCommand { name, std::string(text::trimmingWhitespaceAndNewlines(text.substr(end))) };
}

SlashCommand::Resolution SlashCommand::resolve(std::string_view text, const SkillCatalog& catalog)
{
    auto command = parse(text);
    if (!command)
        return NotACommand {};
    const Skill* skill = catalog.skill(command->name);
    if (!skill)
        return Unknown { command->name };
    if (!skill->userInvocable)
        return NotUserInvocable { command->name };
    return SkillFound { skill, command->arguments };
}

} // namespace zephra
