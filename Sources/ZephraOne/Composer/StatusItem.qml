import QtQuick
import Zephra

// The chip style of the composer's status row: content on one line in the
// brand font, a capsule that fills while its panel is open or the pointer
// rests on it. Children read `font` and `tint`.
Item {
    id: chip
    property color tint: ZR.inkMuted
    property bool active: false
    property bool hovering: false
    property string help: ""
    readonly property font font: BrandFont.font(11.5, Font.Medium)
    default property alias content: row.data
    signal clicked()

    implicitWidth: row.implicitWidth + 14
    implicitHeight: 22
    width: implicitWidth
    height: 22

    Rectangle {
        anchors.fill: parent
        radius: height / 2
        color: ZR.secondaryTint
        // Hover feedback fades the capsule in and out.
        property MotionValue presence: MotionValue { curve: Motion.menu; target: chip.active || chip.hovering ? 1 : 0 }
        opacity: presence.value
    }
    Row {
        id: row
        x: 7
        anchors.verticalCenter: parent.verticalCenter
        spacing: 4
    }
    MouseArea {
        id: mouse
        anchors.fill: parent
        hoverEnabled: !ZR.snapshot
        cursorShape: Qt.PointingHandCursor
        onEntered: chip.hovering = true
        onExited: chip.hovering = false
        onClicked: chip.clicked()
    }
    ZRToolTip { text: chip.help; shown: mouse.containsMouse }
}
