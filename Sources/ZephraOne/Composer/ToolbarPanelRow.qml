import QtQuick
import Zephra

// One clickable row of a composer panel: its content in one line, the
// selected fill for the current choice, a hover fill under the pointer.
Item {
    id: row
    property bool selected: false
    property bool hovering: false
    property string accessibleName: ""
    default property alias content: line.data
    // Items kept at the row's right edge (check marks, digits).
    property alias trailing: end.data
    readonly property real trailingWidth: end.implicitWidth
    signal activated()

    width: parent ? parent.width : 200
    implicitHeight: Math.max(line.implicitHeight, 16) + 12
    height: implicitHeight
    Accessible.role: Accessible.Button
    Accessible.name: accessibleName
    Accessible.selected: selected

    Rectangle {
        anchors.fill: parent
        radius: 8
        color: row.selected ? ZR.panelSelected : row.hovering ? ZR.panelHover : "transparent"
    }
    Row {
        id: line
        x: 8
        width: row.width - 16
        anchors.verticalCenter: parent.verticalCenter
        spacing: 8
    }
    Row {
        id: end
        anchors.right: parent.right
        anchors.rightMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        spacing: 8
    }
    MouseArea {
        anchors.fill: parent
        hoverEnabled: !ZR.snapshot
        cursorShape: Qt.PointingHandCursor
        onEntered: row.hovering = true
        onExited: row.hovering = false
        onClicked: row.activated()
    }
}
