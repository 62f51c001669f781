import QtQuick
import Zephra

// An icon-and-title button row with a hover fill; `clicked` runs its action.
Item {
    id: toolRow
    property string title
    property string icon
    property color tint: ZR.ink
    property string toolTip: ""
    signal clicked()

    implicitHeight: 28
    implicitWidth: label.implicitWidth
    opacity: enabled ? 1 : 0.4
    Accessible.role: Accessible.Button
    Accessible.name: title
    Accessible.onPressAction: if (enabled) toolRow.clicked()

    SidebarToolLabel {
        id: label
        anchors.fill: parent
        title: toolRow.title
        icon: toolRow.icon
        tint: toolRow.tint
        hovering: area.containsMouse && toolRow.enabled
    }
    MouseArea {
        id: area
        objectName: "toolRowArea"
        anchors.fill: parent
        hoverEnabled: true
        enabled: toolRow.enabled
        onClicked: toolRow.clicked()
    }
    ZRToolTip { text: toolRow.toolTip; shown: area.containsMouse }
}
