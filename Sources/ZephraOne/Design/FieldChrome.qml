import QtQuick
import Zephra

// The field look behind a text input: filled rounded background, a border
// inside the edge that becomes the focus ring, and a glow while focused. The
// three move together with the field motion.
Item {
    id: chrome
    property bool focused: false
    property real radius: 12
    // 0 unfocused … 1 focused; a spring may overshoot a little.
    readonly property real focusAmount: Math.max(0, Math.min(1, focusMotion.value))

    function mix(from, to, amount) {
        return Qt.rgba(from.r + (to.r - from.r) * amount, from.g + (to.g - from.g) * amount,
            from.b + (to.b - from.b) * amount, from.a + (to.a - from.a) * amount)
    }

    property MotionValue focusMotion: MotionValue { curve: Motion.field; target: chrome.focused ? 1 : 0 }

    SoftShadow {
        anchors.fill: parent
        color: ZR.focusGlow
        radius: 15
        cornerRadius: chrome.radius
        opacity: chrome.focusAmount
        visible: opacity > 0
    }
    Rectangle {
        anchors.fill: parent
        radius: chrome.radius
        color: ZR.background
        // Qt draws the border inside the rectangle, so the outer size never grows.
        border.width: 1 + 0.5 * chrome.focusAmount
        border.color: chrome.mix(ZR.border, ZR.ring, chrome.focusAmount)
    }
}
