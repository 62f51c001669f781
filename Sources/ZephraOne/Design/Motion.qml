pragma Singleton
import QtQuick
import ZephraServices

// The named motions every view uses, like the colour tokens of ZR: each a
// spring for SpringAnimation, with the short ease-out that replaces it when
// the desktop asks for reduced motion. `MotionValue` applies them.
QtObject {
    readonly property bool reduce: ViewEnvironment.reduceMotion
    // A still snapshot: nothing animates.
    readonly property bool still: ViewEnvironment.snapshot

    // Changes that move the window's layout (the mode, the sidebar).
    readonly property var standard: Bridge.motion("standard")
    // Arrivals of toasts and cards.
    readonly property var card: Bridge.motion("card")
    // Menus, submenus, answering a card, and hover feedback.
    readonly property var menu: Bridge.motion("menu")
    // The field chrome's focus ring and glow.
    readonly property var field: Bridge.motion("field")
    readonly property var cascade: Bridge.motion("cascade")
    readonly property var enter: Bridge.motion("enter")
    // A toast going away by itself: an ease-out, never a spring.
    readonly property var toastOut: Bridge.motion("toastOut")

    // The design's ease-out curve, for NumberAnimation's easing.bezierCurve.
    readonly property var easeOut: [0, 0, 0.58, 1, 1, 1]
}
