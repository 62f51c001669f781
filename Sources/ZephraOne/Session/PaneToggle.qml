import QtQuick
import QtQuick.Controls
import Zephra

// A small square switch of one of the pane's side columns.
Rectangle {
    id: toggle
    property string symbol
    property string label
    property bool isOn: false
    signal toggled(bool on)

    implicitWidth: 28
    implicitHeight: 26
    radius: 7
    color: isOn ? ZR.secondaryTint : "transparent"
    Accessible.role: Accessible.CheckBox
    Accessible.name: label
    Accessible.checked: isOn
    Icon { anchors.centerIn: parent; name: toggle.symbol; size: 14; color: toggle.isOn ? ZR.ink : ZR.inkMuted }
    MouseArea {
        anchors.fill: parent
        hoverEnabled: true
        onClicked: toggle.toggled(!toggle.isOn)
        ToolTip.text: toggle.label
        ToolTip.visible: containsMouse
        ToolTip.delay: 700
    }
}
