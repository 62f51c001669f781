#include "ZephraAppKit/App/PaneLayout.h"

#include <algorithm>

namespace zephra {

PaneLayout::PaneLayout(double available, bool wide, bool cards, bool terminal, double terminalWidth)
{
    if (!wide)
        return;
    // Room right of the conversation's minimum width and a one-point divider.
    double room = available - minimumConversationWidth - 1;
    terminalCanSitBeside = room >= minimumTerminalWidth;

    // The cards test has no divider point.
    if (cards && available - cardsWidth >= minimumConversationWidth) {
        if (!terminal) {
            cardsShown = true;
        } else if (room - cardsWidth >= minimumTerminalWidth) {
            cardsShown = true;
            fitTerminal(room - cardsWidth, terminalWidth);
        } else if (room >= minimumTerminalWidth) {
            fitTerminal(room, terminalWidth); // the terminal wins over the cards
        } else {
            cardsShown = true;
            terminalCanSitBeside = false;
        }
        return;
    }
    if (!terminal)
        return;
    if (room >= minimumTerminalWidth)
        fitTerminal(room, terminalWidth);
    else
        terminalCanSitBeside = false;
}

void PaneLayout::fitTerminal(double room, double preferredWidth)
{
    terminalBeside = true;
    terminalRoom = room;
    terminalShownWidth = std::max(minimumTerminalWidth, std::min(preferredWidth, room));
}

} // namespace zephra
