#pragma once

#include "ZephraCodeKit/Tooling/AgentTool.h"
#include "ZephraCodeKit/Tooling/UserQuestion.h"

#include <string>
#include <string_view>
#include <vector>

namespace zephra {

// The "perguntar_usuario" tool: a whole form of up to ten fields (one-line,
// paragraph, single and multiple choice) put to the user at once. Lenient:
// malformed fields are dropped or repaired instead of refused.
class FormQuestionTool final : public AgentTool {
public:
    static constexpr std::string_view toolName = "perguntar_usuario";

    explicit FormQuestionTool(AskUserFunction ask);

    // The usable fields of the input; empty when there are none.
    static std::vector<UserQuestion> parse(const JSONValue& input);

    std::string name() const override { return std::string(toolName); }
    std::string description() const override;
    JSONValue inputSchema() const override;
    bool isReadOnly() const override { return true; }
    ToolOutput run(const JSONValue& input, const ToolContext& context, std::stop_token token) const override;

private:
    AskUserFunction m_ask;
};

} // namespace zephra
