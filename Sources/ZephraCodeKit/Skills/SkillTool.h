#pragma once

#include "ZephraCodeKit/Processes/ShellRunner.h"
#include "ZephraCodeKit/Skills/SkillCatalog.h"
#include "ZephraCodeKit/Tooling/AgentTool.h"
#include "ZephraCodeKit/Tooling/ToolContext.h"

#include <functional>
#include <memory>
#include <optional>
#include <variant>
#include <string>
#include <string_view>

namespace zephra {

// The "Skill" tool: the model loads a listed skill by name; the rendered
// instructions come back as the result, or a forked skill runs in a
// sub-agent. Every problem is an error output.
class SkillTool final : public AgentTool {
public:
    static constexpr std::string_view toolName = "Skill";
    using ShellAllowed = std::function<bool(const Skill&)>;
    using Activation = std::function<void(const Skill&)>;
    using ForkRunner = std::function<ToolOutput(const Skill&, const std::string& rendered, std::stop_token)>;

    SkillTool(SkillCatalog catalog, std::int64_t listingBudget, ShellCommandFunction shell, ShellAllowed shellAllowed,
        ForkRunner forkRunner, Activation onActivate = {});

    // Runs a forked skill through the "Agent" tool `agent` in `context`: the
    // skill's name as the task's description, the rendered text as its
    // prompt, the skill's `agent` (else "general-purpose") as its type. A
    // failure of the run becomes the error output "Skill '<name>' failed in
    // its subagent: …"; a stop passes on as CancellationError.
    static ForkRunner subagentForkRunner(std::shared_ptr<const AgentTool> agent, ToolContext context);

    const SkillCatalog& catalog() const { return m_catalog; }

    std::string name() const override { return std::string(toolName); }
    std::string description() const override;
    JSONValue inputSchema() const override;
    bool isReadOnly() const override { return false; }
    ToolOutput run(const JSONValue& input, const ToolContext& context, std::stop_token token) const override;

private:
    SkillCatalog m_catalog;
    std::int64_t m_listingBudget;
    ShellCommandFunction m_shell;
    ShellAllowed m_shellAllowed;
    ForkRunner m_forkRunner;
    Activation m_onActivate;
};

// A prompt typed as "/name arguments".
struct SlashCommand {
    std::string name;
    std::string arguments;
    bool operator==(const SlashCommand&) const = default;

    struct SkillFound {
        const Skill* skill;
        std::string arguments;
    };
    struct NotUserInvocable {
        std::string name;
    };
    struct Unknown {
        std::string name;
    };
    struct NotACommand { };
    using Resolution = std::variant<SkillFound, NotUserInvocable, Unknown, NotACommand>;

    static std::optional<SlashCommand> parse(std::string_view text);
    // The skill found points into `catalog`.
    static Resolution resolve(std::string_view text, const SkillCatalog& catalog);
};

} // namespace zephra
