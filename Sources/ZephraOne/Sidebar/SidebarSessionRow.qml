import QtQuick
import Zephra

// A session row of the sidebar: marks from the sidebar's model, the
// multi-selection mark from its shared state; a click opens the session,
// Ctrl-click toggles it in the selection, a secondary click opens its menu.
SessionRow {
    id: sessionRow
    property var sidebarModel
    property string key
    property string sessionID
    property real modified: 0
    property bool archived: false
    property var windowNumber: undefined

    objectName: "sessionRow"
    opacity: archived ? 0.6 : 1
    compact: sidebarModel ? sidebarModel.compact : false
    // Re-read whenever the selection changes.
    selected: sidebarModel ? (sidebarModel.ui.selectedCount, sidebarModel.ui.isSelected(sessionID)) : false
    timeLabel: sidebarModel ? sidebarModel.when(modified) : ""
    onOpen: (commandHeld) => sidebarModel.activateRow(key, commandHeld)
    onMenuAt: (x, y) => sidebarModel.showMenu(key, x, y, windowNumber)
}
