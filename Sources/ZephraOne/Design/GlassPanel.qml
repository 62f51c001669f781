import QtQuick
import Zephra

// The shared backing of cards, composers and centred panels: a translucent
// rounded rectangle with a thin inside border and soft shadows. Put it behind
// the content, filling the content's rectangle.
Item {
    id: glass
    property real radius: 18
    property bool strong: false
    property bool shadow: true
    property bool blur: false       // no backdrop blur here: it tints like the plain base
    property bool raised: false

    SoftShadow {
        anchors.fill: parent
        color: glass.strong ? ZR.strongGlow : "transparent"
        radius: 15
        cornerRadius: glass.radius
    }
    SoftShadow {
        anchors.fill: parent
        color: glass.shadow ? ZR.shadowPanel : "transparent"
        radius: glass.raised ? 24 : 12
        offsetY: glass.raised ? 10 : 4
        cornerRadius: glass.radius
    }
    Rectangle {
        anchors.fill: parent
        radius: glass.radius
        color: Qt.rgba(ZR.background.r, ZR.background.g, ZR.background.b, 0.6)
    }
    Rectangle {
        anchors.fill: parent
        radius: glass.radius
        color: glass.strong ? ZR.glassStrong : ZR.glassCard
        border.width: 1
        border.color: ZR.border
    }
}
