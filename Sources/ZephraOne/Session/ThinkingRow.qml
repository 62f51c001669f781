import QtQuick
import Zephra
import ZephraServices

// One thought: "Pensando" while open, its length once ended, its latest
// heading, and the text on demand.
Column {
    id: root
    // {text, startedAt, endedAt} (seconds); `seconds` may come measured.
    property var thought: ({})
    property bool open: false
    readonly property bool ended: thought.endedAt !== undefined && thought.endedAt !== null
    readonly property string heading: Transcript.thinkingHeading(thought.text || "")
    readonly property int seconds: thought.seconds !== undefined ? thought.seconds
        : Math.max(1, Math.round((thought.endedAt || 0) - (thought.startedAt || 0)))

    spacing: 8
    leftPadding: 6
    rightPadding: 6

    Item {
        width: root.width - 12
        height: 20
        Accessible.role: Accessible.Button
        Accessible.name: root.ended ? "Pensou por " + root.seconds + " s" : "Pensando"
        Row {
            anchors.verticalCenter: parent.verticalCenter
            spacing: 7
            Icon { name: "sparkle"; size: 11; color: ZR.link; anchors.verticalCenter: parent.verticalCenter }
            Text {
                text: root.ended ? "Pensou por " + root.seconds + " s" : "Pensando"
                font: BrandFont.font(12.5, Font.Medium)
                color: ZR.inkMuted
            }
            QuietDots { visible: !root.ended; color: ZR.inkMuted; size: 4; anchors.verticalCenter: parent.verticalCenter }
            Text {
                visible: root.heading !== ""
                text: "· " + root.heading
                font: BrandFont.font(12)
                color: ZR.inkMuted
                elide: Text.ElideRight
                width: Math.min(implicitWidth, root.width - 220)
            }
            Icon {
                name: "chevron.right"
                size: 9
                color: ZR.inkMuted
                rotation: root.open ? 90 : 0
                anchors.verticalCenter: parent.verticalCenter
                Behavior on rotation { enabled: !ZR.snapshot; NumberAnimation { duration: 200; easing.type: Easing.OutCubic } }
            }
        }
        MouseArea { anchors.fill: parent; cursorShape: Qt.PointingHandCursor; onClicked: root.open = !root.open }
    }
    ThinkingBody {
        visible: root.open
        width: root.width - 12
        text: root.thought.text || ""
    }
}
