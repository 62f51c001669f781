#pragma once

namespace zephra {

// How a session pane's width is shared between the conversation, the cards
// column and the terminal beside it.
struct PaneLayout {
    static constexpr double minimumConversationWidth = 420;
    static constexpr double cardsWidth = 295;
    static constexpr double minimumTerminalWidth = 360;

    bool cardsShown = false;
    bool terminalBeside = false;
    double terminalRoom = 0;
    double terminalShownWidth = 0;
    bool terminalCanSitBeside = false;

    PaneLayout() = default;
    PaneLayout(double available, bool wide, bool cards, bool terminal, double terminalWidth);

    bool operator==(const PaneLayout&) const = default;

private:
    void fitTerminal(double room, double preferredWidth);
};

} // namespace zephra
