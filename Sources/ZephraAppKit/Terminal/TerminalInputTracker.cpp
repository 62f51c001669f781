/*
 * Mirrors enough of a VT parser to tell whether the emulator sits between sequences and whether
 * ASCII shows as itself. consume moves each byte through ground, escape, control-sequence and
 * control-string states. escapeByte handles the bytes of an ESC sequence, recording character set
 * designations for G0–G3 and locking or single shifts. State persists between calls, so a stream
 * cut anywhere gives the same result as one call.
 */
#include "ZephraAppKit/Terminal/TerminalInputTracker.h"

namespace zephra {

namespace {

constexpr unsigned char escapeCode = 0x1B;
constexpr unsigned char cancel = 0x18;
constexpr unsigned char substitute = 0x1A;
constexpr unsigned char bell = 0x07;
constexpr unsigned char shiftOut = 0x0E;
constexpr unsigned char shiftIn = 0x0F;

} // namespace

// Only the first intermediate is kept; in ESC ( B it is '(' and 'B' is the final byte.
void TerminalInputTracker::escapeByte(unsigned char byte)
{
    if (byte >= 0x20 && byte <= 0x2F) {
        if (!m_intermediate)
            m_intermediate = static_cast<char>(byte);
        return;
    }
    // Bytes 0x7F and above leave the sequence open; consume never passes bytes below 0x20.
    if (byte < 0x30 || byte > 0x7E)
        return; // ignored inside an escape sequence
    char intermediate = m_intermediate;
    m_intermediate = 0;
    m_state = State::ground;
    if (intermediate) {
        // A character set designated to G0…G3 (94- or 96-character sets).
        int slot = -1;
        switch (intermediate) {
        case '(': slot = 0; break;
        case ')': case '-': slot = 1; break;
        case '*': case '.': slot = 2; break;
        case '+': case '/': slot = 3; break;
        default: break;
        }
        // '(' ')' '*' '+' designate 94-character sets and keep the final byte, so ESC ) 0 stores
        // '0' in slot 1. '-' '.' '/' designate 96-character sets and store '?', which never equals
        // 'B', so that slot is never plain.
        if (slot >= 0)
            m_designations[static_cast<std::size_t>(slot)] = intermediate == '(' || intermediate == ')'
                    || intermediate == '*' || intermediate == '+'
                ? static_cast<char>(byte)
                : '?';
        return;
    }
    // '[' opens a control sequence, and ']' 'P' 'X' '^' '_' open control strings. 'c' is a full
    // reset to the default state, 'n' and 'o' lock G2 and G3 in, and 'N' 'O' shift for one
    // character.
    switch (byte) {
    case '[': m_state = State::controlSequence; break;
    case ']': case 'P': case 'X': case '^': case '_': m_state = State::string; break;
    case 'c': *this = TerminalInputTracker(); break;
    case 'n': m_shiftedIn = 2; break;
    case 'o': m_shiftedIn = 3; break;
    case 'N': case 'O': m_singleShift = true; break;
    default: break;
    }
}

void TerminalInputTracker::consume(std::string_view bytes)
{
    for (char c : bytes) {
        auto byte = static_cast<unsigned char>(c);
        // CAN and SUB abort whatever is open, a control string included, in every state.
        if (byte == cancel || byte == substitute) {
            m_state = State::ground;
            m_intermediate = 0;
            continue;
        }
        // Shifts act wherever they appear; inside a control string only the
        // one that can make the text unsafe is believed.
        bool inString = m_state == State::string || m_state == State::stringEscape;
        // SO selects G1 even inside a string because it can make later text non-ASCII; SI there is
        // ignored, so the tracker stays on the pessimistic side.
        if (byte == shiftOut) {
            m_shiftedIn = 1;
            continue;
        }
        if (byte == shiftIn) {
            if (!inString)
                m_shiftedIn = 0;
            continue;
        }
        switch (m_state) {
        case State::ground:
            if (byte == escapeCode)
                m_state = State::escape;
            else if (byte >= 0x20 && byte != 0x7F)
                m_singleShift = false; // the one character it applied to
            break;
        case State::escape:
            // ESC ESC starts the escape over: the intermediate is dropped and the state stays
            // escape.
            if (byte == escapeCode)
                m_intermediate = 0;
            else if (byte >= 0x20)
                escapeByte(byte);
            break;
        case State::controlSequence:
            if (byte == escapeCode)
                m_state = State::escape;
            else if (byte >= 0x40 && byte != 0x7F)
                m_state = State::ground; // the final byte, or one that ends it as invalid
            break;
        case State::string:
            if (byte == escapeCode)
                m_state = State::stringEscape;
            else if (byte == bell)
                m_state = State::ground;
            break;
        // ESC '\' is the string terminator; ESC ESC starts a plain escape.
        case State::stringEscape:
            if (byte == '\\') {
                m_state = State::ground;
            } else if (byte == escapeCode) {
                m_state = State::escape;
            } else if (byte >= 0x20) {
                // The string is abandoned; the byte belongs to a new escape sequence.
                m_state = State::escape;
                escapeByte(byte);
            } else {
                m_state = State::escape;
            }
            break;
        }
    }
}

} // namespace zephra
