/*
 * Drives the interactive terminal. Output from any thread goes through print under one mutex,
 * which also guards the line-start flag and the spinner state. When progress is shown, a
 * background thread draws a spinner with the seconds waited, only while waiting and only when the
 * output is at a line start; every print erases it first. Approvals and questions are serialised
 * by a second mutex. They stop the spinner, start on a fresh line, then read keys or lines from
 * the LineEditor until they get an answer, an interruption or the end of input.
 */
#include "zephra-code/Console.h"

#include "ZephraModelKit/Support/FileDescriptor.h"
#include "ZephraModelKit/Support/VisibleText.h"
#include "ZephraModelKit/Support/Text.h"

#include <cerrno>
#include <cstdlib>
#include <unistd.h>

namespace zephra {

namespace {

// Numbers separated by commas, each between 1 and `count`; nothing when the
// text is anything else.
std::optional<std::vector<std::size_t>> optionNumbers(std::string_view text, std::size_t count)
{
    // Example with count 3: " 1, 3" gives {1, 3}, while "1,,2", "4", "1,x" and "1," give nothing.
    // Pieces longer than three digits are rejected, so stoul cannot overflow.
    std::vector<std::size_t> numbers;
    std::size_t start = 0;
    // The <= lets the empty piece after a trailing comma be seen, so it gets rejected.
    while (start <= text.size()) {
        std::size_t comma = text.find(',', start);
        std::string_view piece = text::trimmingWhitespace(text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
        if (piece.empty() || piece.size() > 3 || piece.find_first_not_of("0123456789") != std::string_view::npos)
            return std::nullopt;
        std::size_t number = std::stoul(std::string(piece));
        if (number < 1 || number > count)
            return std::nullopt;
        numbers.push_back(number);
        if (comma == std::string_view::npos)
            break;
        start = comma + 1;
    }
    return numbers;
}

} // namespace

// m_showsProgress reads m_outputIsTerminal, which is initialised first because it is declared
// earlier in the class.
Console::Console(int input, int output, std::optional<std::filesystem::path> historyFile)
    : m_editor(input, output, std::move(historyFile))
    , m_output(output)
    , m_outputIsTerminal(::isatty(output) == 1)
    , m_showsProgress(m_outputIsTerminal && !std::getenv("NO_COLOR"))
{
    // The thread exists only when progress is shown; otherwise m_spinner stays empty.
    if (m_showsProgress)
        m_spinner = std::jthread([this](std::stop_token token) { spin(token); });
}

Console::~Console()
{
    // Asks the thread to stop and wakes it. The jthread, declared last, is destroyed and joined
    // first, before the mutex and flags it uses go away.
    m_spinner.request_stop();
    m_progressChanged.notify_all();
}

void Console::writeAll(std::string_view rest)
{
    zephra::writeAll(m_output, rest);
}

void Console::print(std::string_view text)
{
    if (text.empty())
        return;
    // Converted before the lock is taken, to keep the lock short; the line-start flag is judged
    // from the raw text's last character.
    std::string shown = m_outputIsTerminal ? VisibleText::shown(text, VisibleText::terminal) : std::string(text);
    std::scoped_lock lock(m_outputMutex);
    clearSpinner();
    writeAll(shown);
    m_atLineStart = text.back() == '\n';
}

void Console::clearSpinner()
{
    if (!m_spinnerShown)
        return;
    // A carriage return plus erase to end of line, which leaves the cursor at column 0 for the
    // text that follows.
    writeAll("\r\x1b[K");
    m_spinnerShown = false;
}

void Console::setWaiting(bool waiting)
{
    if (!m_showsProgress)
        return;
    {
        std::scoped_lock lock(m_outputMutex);
        // A repeated call with the same state does nothing, so repeated setWaiting(true) calls
        // keep the original start time.
        if (waiting == m_waiting)
            return;
        m_waiting = waiting;
        if (waiting)
            m_waitingSince = std::chrono::steady_clock::now();
        else
            clearSpinner();
    }
    // Notifies after the lock is released, so the woken spinner can take the lock at once.
    m_progressChanged.notify_all();
}

void Console::progressNote(const std::string& text)
{
    if (!m_showsProgress)
        return;
    // Starts on a fresh line so the note never follows partial output.
    endLine();
    print(text + "\n");
}

void Console::spin(std::stop_token token)
{
    static constexpr std::string_view frames[] = { "⠋", "⠙", "⠹", "⠸", "⠼", "⠴", "⠦", "⠧", "⠇", "⠏" };
    // Fast enough to look alive, slow enough to cost nothing.
    constexpr auto frameTime = std::chrono::milliseconds(100);
    std::size_t frame = 0;
    // The spinner holds the output lock except while it waits, so its drawing never interleaves
    // with a print.
    std::unique_lock lock(m_outputMutex);
    while (!token.stop_requested()) {
        if (!m_waiting) {
            // Sleeps until setWaiting(true) or a stop request; on stop the wait returns and the
            // loop condition ends the thread.
            m_progressChanged.wait(lock, token, [this] { return m_waiting; });
            continue;
        }
        // Only on a line of its own: never over an answer or a question.
        if (m_atLineStart) {
            // Whole seconds since waiting began, truncated: after 2.7 s the line reads "2 s".
            auto waited = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - m_waitingSince);
            std::string line = "\r" + std::string(frames[frame++ % std::size(frames)]) + " waiting for the model · "
                + std::to_string(waited.count()) + " s\x1b[K";
            writeAll(line);
            m_spinnerShown = true;
        }
        // A predicate that is never true turns this into a 100 ms pause that releases the lock and
        // ends early on a stop request.
        m_progressChanged.wait_for(lock, token, frameTime, [] { return false; });
    }
    // Erases a spinner still on screen when the thread stops.
    clearSpinner();
}

void Console::endLine()
{
    // The flag is read under the lock, which is then released, because print takes the same
    // non-recursive mutex itself.
    bool atStart;
    {
        std::scoped_lock lock(m_outputMutex);
        atStart = m_atLineStart;
    }
    if (!atStart)
        print("\n");
}

Console::Approval Console::askApproval(const ToolCall& call, const PermissionDecision& decision,
    const std::optional<std::string>& rule, std::stop_token token, const std::string& preview)
{
    // One approval or question round at a time; setWaiting(false) erases the spinner so it cannot
    // overdraw the prompt.
    std::scoped_lock ask(m_askMutex);
    setWaiting(false);
    endLine();
    // The whole command, bidirectional marks shown, so what is allowed is what runs.
    std::string text = "\n? Allow " + call.tool
        + (call.primary ? ": " + VisibleText::shown(*call.primary, VisibleText::terminalCommand) : std::string()) + "\n";
    if (call.unsandboxed)
        text += "  (runs outside the sandbox)\n";
    if (!decision.reason.empty())
        text += "  " + decision.reason + "\n";
    text += preview;
    text += "  [y] yes, once (Enter)";
    if (rule)
        text += "  [s] yes, and allow " + *rule + " for this session  [a] always allow " + *rule;
    text += "  [n] no › ";
    print(text);
    for (;;) {
        // Keys outside the listed ones are ignored, and another key is read.
        LineEditor::Result key = m_editor.readKey(token);
        if (key.status != LineEditor::Status::line) {
            print("\n");
            return Approval::interrupted;
        }
        // An empty key text counts as Enter, which means yes, once.
        char c = key.text.empty() ? '\n' : key.text.front();
        if (c == 'y' || c == 'Y' || c == '\r' || c == '\n') {
            print("yes\n");
            return Approval::once;
        }
        if (rule && (c == 's' || c == 'S')) {
            print("yes, for this session\n");
            return Approval::forSession;
        }
        if (rule && (c == 'a' || c == 'A')) {
            print("yes, always\n");
            return Approval::always;
        }
        // 0x1b is the Escape character, which denies like n.
        if (c == 'n' || c == 'N' || c == 0x1b) {
            print("no\n");
            return Approval::deny;
        }
    }
}

std::optional<std::string> Console::answer(const UserQuestion& question, std::stop_token token)
{
    // Builds the question and its numbered options, starting at 1, then reads lines until one
    // gives an answer.
    std::string text = "\n? " + (question.header.empty() ? "" : question.header + ": ") + question.question + "\n";
    for (std::size_t i = 0; i < question.options.size(); ++i) {
        const auto& option = question.options[i];
        text += "  " + std::to_string(i + 1) + ". " + option.label
            + (option.description.empty() ? "" : " — " + option.description) + "\n";
    }
    if (!question.options.empty())
        text += question.multiSelect ? "  (numbers separated by commas, or your own answer)\n"
                                     : "  (a number, or your own answer)\n";
    else if (!question.placeholder.empty())
        text += "  (" + question.placeholder + ")\n";
    print(text);
    for (;;) {
        LineEditor::Result line = m_editor.readLine("› ", token);
        if (line.status != LineEditor::Status::line)
            return std::nullopt;
        std::string typed(text::trimmingWhitespace(line.text));
        // An empty line is an empty answer for an optional question; a required question asks
        // again.
        if (typed.empty()) {
            if (!question.required)
                return std::string();
            continue;
        }
        // Numbers become labels only when all are in range and, for a single choice, there is
        // exactly one. Otherwise the typed text is the user's own answer, so "1,2" on a
        // single-choice question comes back as the text "1,2".
        if (auto numbers = optionNumbers(typed, question.options.size());
            numbers && (question.multiSelect || numbers->size() == 1)) {
            std::string labels;
            for (std::size_t number : *numbers)
                labels += (labels.empty() ? "" : ", ") + question.options[number - 1].label;
            return labels;
        }
        return typed;
    }
}

std::optional<UserAnswers> Console::askQuestions(const std::vector<UserQuestion>& questions, std::stop_token token)
{
    std::scoped_lock ask(m_askMutex);
    setWaiting(false);
    endLine();
    UserAnswers answers;
    for (std::size_t i = 0; i < questions.size(); ++i) {
        auto given = answer(questions[i], token);
        if (!given) {
            print("[questions dismissed]\n");
            return std::nullopt;
        }
        // Empty answers are left out, so a skipped question has no entry under its index.
        if (!given->empty())
            answers[i] = *given;
    }
    return answers;
}

} // namespace zephra
