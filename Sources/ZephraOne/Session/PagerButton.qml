import QtQuick
import QtQuick.Controls
import Zephra

// A small chevron button of the question pager.
Item {
    id: button
    property string symbol
    property string label
    property bool active: true
    signal triggered()
    implicitWidth: 18
    implicitHeight: 18
    Accessible.role: Accessible.Button
    Accessible.name: label
    Icon { anchors.centerIn: parent; name: button.symbol; size: 10; color: button.active ? ZR.ink : Qt.rgba(ZR.inkMuted.r, ZR.inkMuted.g, ZR.inkMuted.b, 0.4) }
    MouseArea {
        anchors.fill: parent
        enabled: button.active
        hoverEnabled: true
        onClicked: button.triggered()
        ToolTip.text: button.label
        ToolTip.visible: containsMouse
        ToolTip.delay: 700
    }
}
