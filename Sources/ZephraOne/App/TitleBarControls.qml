import QtQuick
import Zephra

// The sidebar button and the mode switch, right of the window buttons and
// centred on their middle.
Row {
    id: controls
    property string mode: "code"
    property bool sidebarCollapsed: false
    property var chrome: ({ buttonsMidY: 20, buttonsTrailing: 72 })
    signal modeChosen(string mode)
    signal sidebarToggled()

    readonly property real titleBarHeight: Math.max(26, 2 * chrome.buttonsMidY)
    x: chrome.buttonsTrailing + 11
    y: Math.max(0, (titleBarHeight - 26) * 0.5)
    spacing: 6

    SidebarToggle {
        objectName: "sidebarToggle"
        collapsed: controls.sidebarCollapsed
        onToggled: controls.sidebarToggled()
    }
    ModeSwitch {
        objectName: "modeSwitch"
        mode: controls.mode
        onChosen: mode => controls.modeChosen(mode)
    }
}
