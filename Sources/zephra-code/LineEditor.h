#pragma once

#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace zephra {

// Reads the prompts of an interactive session: one line at a time with
// editing and history when the input is a terminal, plain lines otherwise.
//
// On a terminal the input is switched to raw mode only while a line or a key
// is being read, so Ctrl-C arrives as a key here (an interrupted read) and as
// SIGINT while a turn runs. Keys: printable text, Backspace, Delete, Left,
// Right, Home, End, Ctrl-A/E/B/F/K/U/W/L, Up and Down through the history,
// Ctrl-C (interrupted), Ctrl-D (end of input on an empty line), Enter.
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

    // Adds a non-blank line to the history (not repeating the last one) and
    // to the history file.
    void addHistory(const std::string& line);
    const std::vector<std::string>& history() const { return m_history; }

private:
    class RawMode;
    enum class Read { byte, endOfInput, cancelled };
    Read readByte(unsigned char& byte, std::stop_token token);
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
    // Bytes read past the end of a plain line.
    std::string m_pending;
};

} // namespace zephra
