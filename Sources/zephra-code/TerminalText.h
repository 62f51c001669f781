#pragma once

#include <string>
#include <string_view>

namespace zephra {

// Text from outside (the model, tools, files) on its way to a terminal. A
// terminal obeys the control sequences in what it is given: a reply holding
// `ESC ] 0 ; … BEL` retitles it, others recolour it, move the cursor or write
// the clipboard. On a terminal such text is shown, never obeyed; a file or a
// pipe gets it unchanged.
namespace TerminalText {

// C0 controls other than line feed and tab in caret form (ESC is "^[", DEL
// "^?"), C1 controls as "<U+009B>". Other text, invalid UTF-8 included, stays.
std::string visibleControls(std::string_view text);

// As `visibleControls`, and the bidirectional formatting characters (which
// can make a command read differently from what runs) as "<U+202E>": for a
// command shown before the user allows it.
std::string visibleControlsAndBidi(std::string_view text);

} // namespace TerminalText

} // namespace zephra
