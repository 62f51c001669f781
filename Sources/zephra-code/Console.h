#pragma once

#include "ZephraCodeKit/Permissions/PermissionDecision.h"
#include "ZephraCodeKit/Permissions/ToolCall.h"
#include "ZephraCodeKit/Tooling/UserQuestion.h"
#include "zephra-code/LineEditor.h"

#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace zephra {

// The terminal of an interactive session: the rendered events going out, the
// prompts, approvals and questions coming in. Output may come from any
// thread; the questions are asked one at a time.
class Console {
public:
    enum class Approval { once, forSession, deny, interrupted };

    Console(int input, int output, std::optional<std::filesystem::path> historyFile);

    LineEditor& editor() { return m_editor; }
    // Writes the text as it stands.
    void print(std::string_view text);
    // Starts a new line unless the output is at the start of one.
    void endLine();

    // Shows the call and asks: y (yes, once), a (yes, and the rule for this
    // session; offered only with a rule), n or Escape (no). Ctrl-C, the end
    // of input or `token` give `interrupted`.
    Approval askApproval(const ToolCall& call, const PermissionDecision& decision,
        const std::optional<std::string>& rule, std::stop_token token);

    // Asks each question in turn. A choice takes an option's number (several,
    // separated by commas, when more than one may be chosen) or a text of the
    // user's own. Nothing when the user leaves with Ctrl-C or the end of input.
    std::optional<UserAnswers> askQuestions(const std::vector<UserQuestion>& questions, std::stop_token token);

private:
    std::optional<std::string> answer(const UserQuestion& question, std::stop_token token);

    LineEditor m_editor;
    int m_output;
    std::mutex m_outputMutex;
    bool m_atLineStart = true;
    std::mutex m_askMutex;
};

} // namespace zephra
