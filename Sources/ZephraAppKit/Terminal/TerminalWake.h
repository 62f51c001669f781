#pragma once

#include "ZephraAppKit/Terminal/TerminalState.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace zephra {

// The English notices queued for the agent when a watched command finishes or
// does not start, and the budget of wake turns they may cause.
namespace TerminalWake {

inline constexpr std::size_t maxOutputLines = 200;
inline constexpr std::size_t maxOutputBytes = 16384;

inline constexpr std::string_view openingTag = "<terminal_output>";
inline constexpr std::string_view closingTag = "</terminal_output>";
// What a closing tag inside terminal output is written as.
inline constexpr std::string_view neutralisedClosingTag = "<\\/terminal_output>";

struct Fenced {
    std::string text;
    bool neutralised = false; // something in the output looked like the closing tag
};

// Terminal output made safe to stand between the tags: every "</terminal_output"
// (in any case) gets a backslash before its slash, so the output cannot end
// the data and write text that reads as the user's.
Fenced fenced(std::string_view output);

std::string notice(const TerminalCommandRecord& record, int tab, std::string_view output, bool truncated);
std::string notStarted(int tab);

// Wake turns spent since the user last acted; at most `limit` in a row.
class Budget {
public:
    static constexpr int limit = 3;
    bool spend();
    void reset() { m_used = 0; }
    int used() const { return m_used; }

private:
    int m_used = 0;
};

} // namespace TerminalWake

} // namespace zephra
