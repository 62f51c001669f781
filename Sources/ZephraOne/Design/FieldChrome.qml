import QtQuick
import Zephra

// The field look behind a text input: filled rounded background, a border
// inside the edge that becomes the focus ring, and a glow while focused.
Item {
    id: chrome
    property bool focused: false
    property real radius: 12

    SoftShadow {
        anchors.fill: parent
        color: chrome.focused ? ZR.focusGlow : "transparent"
        radius: 15
        cornerRadius: chrome.radius
        opacity: chrome.focused ? 1 : 0
        Behavior on opacity { enabled: !ZR.snapshot; NumberAnimation { duration: 120; easing.type: Easing.OutCubic } }
    }
    Rectangle {
        anchors.fill: parent
        radius: chrome.radius
        color: ZR.background
        // Qt draws the border inside the rectangle, so the outer size never grows.
        border.width: chrome.focused ? 1.5 : 1
        border.color: chrome.focused ? ZR.ring : ZR.border
        Behavior on border.color { enabled: !ZR.snapshot; ColorAnimation { duration: 120; easing.type: Easing.OutCubic } }
    }
}
