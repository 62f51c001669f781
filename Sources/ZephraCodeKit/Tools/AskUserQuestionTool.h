#pragma once

#include "ZephraCodeKit/Tooling/AgentTool.h"
#include "ZephraCodeKit/Tooling/UserQuestion.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zephra {

// The "AskUserQuestion" tool: one to four multiple-choice questions, checked,
// handed to the host's ask function, and the answers rendered as one
// sentence for the model. Every refusal is an error output.
class AskUserQuestionTool final : public AgentTool {
public:
    static constexpr std::string_view toolName = "AskUserQuestion";

    explicit AskUserQuestionTool(AskUserFunction ask);

    std::string name() const override { return std::string(toolName); }
    std::string description() const override;
    JSONValue inputSchema() const override;
    bool isReadOnly() const override { return false; }
    ToolOutput run(const JSONValue& input, const ToolContext& context, std::stop_token token) const override;

    // "The user answered: "q1" = "a1", "q2" = (no answer). Continue…", each
    // answer taken from the position of its question.
    static std::string renderAnswers(const std::vector<UserQuestion>& questions, const UserAnswers& answers);

private:
    AskUserFunction m_ask;
};

} // namespace zephra
