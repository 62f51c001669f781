#pragma once

#include <string>
#include <string_view>

// Text from outside (the model, tools, files, commands) made safe to show: a
// terminal obeys the control sequences in what it is given (a reply holding
// `ESC ] 0 ; … BEL` retitles it), a view lays control characters out, and
// bidirectional controls can make a command read differently from what runs.
// Each place shows such text in its own style; all share this one reader.
namespace zephra::VisibleText {

enum class Controls {
    kept,
    caret, // C0 controls other than line feed and tab as "^[", DEL as "^?"
    pictures, // every C0 control as its picture (U+2400…), DEL as U+2421
};

enum class InvalidBytes {
    kept,
    replaced, // one U+FFFD per maximal ill-formed subpart
    escaped, // each byte as "\xHH" (upper-case hex)
};

struct Style {
    Controls controls = Controls::kept;
    bool marksC1 = false; // C1 controls as "<U+009B>"
    bool marksBidi = false; // bidirectional formatting characters as "<U+202E>"
    InvalidBytes invalid = InvalidBytes::kept;
};

// On a terminal: shown, never obeyed.
inline constexpr Style terminal { Controls::caret, true, false, InvalidBytes::kept };
// A command shown on a terminal before the user allows it.
inline constexpr Style terminalCommand { Controls::caret, true, true, InvalidBytes::kept };
// In a view that would otherwise take controls as layout.
inline constexpr Style pictures { Controls::pictures, true, true, InvalidBytes::replaced };
// A file name for the model, which reads valid UTF-8 only; valid names stay as they are.
inline constexpr Style fileName { Controls::kept, false, false, InvalidBytes::escaped };

std::string shown(std::string_view text, const Style& style);

} // namespace zephra::VisibleText
