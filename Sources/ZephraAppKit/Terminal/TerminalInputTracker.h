#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace zephra {

// Follows the bytes fed to the emulator just far enough to say two things:
// whether its parser is at rest (no escape sequence or control string
// open), and whether printable ASCII shows as itself (no other character
// set designated and shifted in). It errs on the side of "not at rest": a
// sequence it does not know keeps it waiting for a terminator the emulator
// may not need.
class TerminalInputTracker {
public:
    void consume(std::string_view bytes);

    bool atRest() const { return m_state == State::ground; }
    bool plainCharacters() const
    {
        return !m_singleShift && m_designations[static_cast<std::size_t>(m_shiftedIn)] == 'B';
    }

private:
    enum class State : std::uint8_t { ground, escape, controlSequence, string, stringEscape };

    void escapeByte(unsigned char byte);

    State m_state = State::ground;
    char m_intermediate = 0; // the first intermediate of the open escape sequence
    std::array<char, 4> m_designations { 'B', 'B', 'B', 'B' };
    std::uint8_t m_shiftedIn = 0;
    bool m_singleShift = false;
};

} // namespace zephra
