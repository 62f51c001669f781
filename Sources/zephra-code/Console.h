#pragma once

#include "ZephraCodeKit/Permissions/PermissionDecision.h"
#include "ZephraCodeKit/Permissions/ToolCall.h"
#include "ZephraCodeKit/Tooling/UserQuestion.h"
#include "zephra-code/LineEditor.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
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
    enum class Approval { once, forSession, always, deny, interrupted };

    Console(int input, int output, std::optional<std::filesystem::path> historyFile);
    ~Console();

    LineEditor& editor() { return m_editor; }
    // Writes the text; on a terminal its control characters are shown, not
    // obeyed (see TerminalText).
    void print(std::string_view text);
    // Starts a new line unless the output is at the start of one.
    void endLine();

    // Progress, on a terminal only (and not with NO_COLOR set): while
    // `waiting`, a line with a spinner and the time waited so far, which the
    // next output replaces.
    void setWaiting(bool waiting);
    // A line about progress ("retrying in 2 s …"), shown where the spinner is.
    void progressNote(const std::string& text);
    bool showsProgress() const { return m_showsProgress; }

    // Shows the call, then `preview` (the change, already made safe to show),
    // and asks: y or Enter (yes, once: the default), s (yes, and the rule for
    // this session), a (yes, and the rule always: stored), n or Escape (no);
    // s and a are offered only with a rule. Ctrl-C, the end of input or
    // `token` give `interrupted`.
    Approval askApproval(const ToolCall& call, const PermissionDecision& decision,
        const std::optional<std::string>& rule, std::stop_token token, const std::string& preview = {});

    // Asks each question in turn. A choice takes an option's number (several,
    // separated by commas, when more than one may be chosen) or a text of the
    // user's own. Nothing when the user leaves with Ctrl-C or the end of input.
    std::optional<UserAnswers> askQuestions(const std::vector<UserQuestion>& questions, std::stop_token token);

private:
    std::optional<std::string> answer(const UserQuestion& question, std::stop_token token);
    void writeAll(std::string_view text);
    // Erases the spinner's line; the output lock is held.
    void clearSpinner();
    void spin(std::stop_token token);

    LineEditor m_editor;
    int m_output;
    bool m_outputIsTerminal;
    std::mutex m_outputMutex;
    bool m_atLineStart = true;
    std::mutex m_askMutex;

    bool m_showsProgress;
    std::condition_variable_any m_progressChanged;
    bool m_waiting = false; // under m_outputMutex, as are the two below
    std::chrono::steady_clock::time_point m_waitingSince;
    bool m_spinnerShown = false;
    std::jthread m_spinner; // last: it stops before the rest goes
};

} // namespace zephra
