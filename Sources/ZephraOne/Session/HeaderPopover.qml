import QtQuick
import QtQuick.Controls
import Zephra

// The popover a header pill opens below itself; clicking outside closes it.
Popup {
    id: popover
    y: parent ? parent.height + 6 : 0
    padding: 0
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    background: Item {
        SoftShadow { anchors.fill: parent; color: ZR.shadowPanel; radius: 18; offsetY: 6; cornerRadius: 14 }
        Rectangle { anchors.fill: parent; radius: 14; color: ZR.surface; border.width: 1; border.color: ZR.border }
    }
}
