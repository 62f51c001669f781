import QtQuick
import Zephra

// The chip style of the composer toolbar: content at its ideal width in the
// brand font, the accent capsule while active, a soft one under the pointer.
// `tint` (a colour, or null) overrides the content colour.
Item {
    id: chip
    property bool active: false
    property var tint: null
    property bool hovering: false
    property string help: ""
    property string accessibleName: ""
    readonly property color contentColor: tint !== null && tint !== undefined ? tint : active ? ZR.link : ZR.ink
    readonly property font font: BrandFont.font(12.5, Font.Medium)
    default property alias content: row.data
    signal clicked()

    implicitWidth: row.implicitWidth + 18
    implicitHeight: 28
    width: implicitWidth
    height: 28
    Accessible.role: Accessible.Button
    Accessible.name: accessibleName

    Rectangle {
        anchors.fill: parent
        radius: height / 2
        color: chip.active ? ZR.accentSoft : ZR.secondaryTint
        // Hover feedback fades the capsule in and out.
        property MotionValue presence: MotionValue { curve: Motion.menu; target: chip.active || chip.hovering ? 1 : 0 }
        opacity: presence.value
    }
    Row {
        id: row
        x: 9
        anchors.verticalCenter: parent.verticalCenter
        spacing: 6
    }
    MouseArea {
        id: mouse
        anchors.fill: parent
        hoverEnabled: !ZR.snapshot
        enabled: chip.enabled
        cursorShape: Qt.PointingHandCursor
        onEntered: chip.hovering = true
        onExited: chip.hovering = false
        onClicked: chip.clicked()
    }
    ZRToolTip { text: chip.help; shown: mouse.containsMouse }
}
