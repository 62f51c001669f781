#pragma once

#include "ZephraModelKit/Support/WakeSignal.h"

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <termios.h>
#include <vector>

namespace zephra {

// Reads the prompts of an interactive session: one line at a time with
// editing and history when the input is a terminal, plain lines otherwise.
//
// On a terminal the input is in raw mode while a line or a key is read, so
// Ctrl-C arrives as a key here (an interrupted read), and quiet between reads
// (no echo, keys kept apart, Ctrl-C raises SIGINT) for as long as the editor
// lives; the terminal's own settings come back when it goes. Keys: printable text, Backspace, Delete, Left,
// Right, Home, End, Ctrl-A/E/B/F/K/U/W/L, Up and Down through the history,
// Ctrl-C (interrupted), Ctrl-D (end of input on an empty line), Enter;
// Alt-Enter and Ctrl-J start a new line of the same prompt, and a pasted
// block (bracketed paste) is taken whole, line feeds included.
//
// One reader of the input at a time: a line or key read takes the input over
// from `watchForEscape` until it is done.
class LineEditor {
public:
    enum class Status { line, interrupted, endOfInput, cancelled };
    struct Result {
        Status status = Status::endOfInput;
        std::string text;
    };

    // `historyFile`: lines entered earlier, one a line, kept at most
    // `historyLimit` (the file is written 0600).
    LineEditor(int input, int output, std::optional<std::filesystem::path> historyFile = std::nullopt,
        std::size_t historyLimit = 1000);
    ~LineEditor();
    LineEditor(const LineEditor&) = delete;
    LineEditor& operator=(const LineEditor&) = delete;

    bool isTerminal() const { return m_isTerminal; }

    // One line, after showing `prompt`. `cancelled` when `token` fired.
    Result readLine(std::string_view prompt, std::stop_token token = {});
    // One key press on a terminal (the first line's first character
    // otherwise): the key's bytes, or the status that ended the read.
    Result readKey(std::stop_token token = {});

    // While a turn runs on a terminal: keys are read without echo (Ctrl-C
    // stays a signal); Escape alone calls `onEscape`, every other key is kept
    // for the next read. Returns when `token` stops; does nothing off a
    // terminal.
    void watchForEscape(std::stop_token token, const std::function<void()>& onEscape);

    // Adds a non-blank line to the history (not repeating the last one) and
    // to the history file.
    void addHistory(const std::string& line);
    const std::vector<std::string>& history() const { return m_history; }

private:
    class RawMode;
    class InputClaim;
    enum class Read { byte, endOfInput, cancelled, timedOut };
    // `milliseconds` < 0 waits for ever.
    Read readByte(unsigned char& byte, std::stop_token token, int milliseconds = -1);
    // After an Escape: the rest of a key's sequence, applied to the line (an
    // Escape that stands alone does nothing).
    void readEscapeSequence(std::string& buffer, std::size_t& cursor, std::size_t& browsing,
        const std::function<void(std::size_t)>& showHistory, std::stop_token token);
    void readPaste(std::string& buffer, std::size_t& cursor, std::stop_token token);
    void takeTypeAhead();
    Result readPlainLine(std::stop_token token);
    void refresh(std::string_view prompt, const std::string& buffer, std::size_t cursor);
    void write(std::string_view text);
    int columns() const;
    void saveHistory();

    int m_input;
    int m_output;
    bool m_isTerminal;
    std::optional<std::filesystem::path> m_historyFile;
    std::size_t m_historyLimit;
    std::vector<std::string> m_history;
    // Rows between the prompt's first row and the cursor, as last drawn.
    int m_cursorRow = 0;
    // Keys read ahead (while a turn ran) for the next read.
    std::string m_pending;

    std::mutex m_inputMutex; // held by whoever reads the input
    std::atomic<int> m_claims { 0 }; // reads waiting for or holding the input
    std::condition_variable_any m_claimsDone;
    WakeSignal m_yield; // asks the escape watch to let go
    termios m_original {};
    bool m_restoresTerminal = false;
};

} // namespace zephra
