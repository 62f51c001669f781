import QtQuick
import Zephra

// Three icon-only pills for the window's modes; the label is the tooltip.
Rectangle {
    id: modeSwitch
    property string mode: "code"
    signal chosen(string mode)

    readonly property var options: [
        { mode: "chat", icon: "bubble.left", label: "Chat" },
        { mode: "code", icon: "chevron.left.forwardslash.chevron.right", label: "TY Code" },
        { mode: "studio", icon: "sparkles", label: "TY Studio" }
    ]

    implicitWidth: row.implicitWidth + 4
    height: 26
    radius: height / 2
    color: Qt.rgba(ZR.border.r, ZR.border.g, ZR.border.b, ZR.border.a * 0.55)

    Row {
        id: row
        anchors.centerIn: parent
        spacing: 2
        Repeater {
            model: modeSwitch.options
            Item {
                id: option
                required property var modelData
                readonly property bool selected: modeSwitch.mode === modelData.mode
                objectName: "mode-" + modelData.mode
                width: 30
                height: 22
                Accessible.role: Accessible.Button
                Accessible.name: modelData.label
                Accessible.checked: selected
                Accessible.onPressAction: modeSwitch.chosen(modelData.mode)
                SoftShadow { anchors.fill: pill; radius: 2; offsetY: 1; cornerRadius: pill.radius; color: ZR.shadowPanel; visible: option.selected }
                Rectangle {
                    id: pill
                    anchors.fill: parent
                    radius: height / 2
                    color: option.selected ? ZR.surface : "transparent"
                }
                Icon {
                    anchors.centerIn: parent
                    name: option.modelData.icon
                    size: 12
                    color: option.selected ? ZR.ink : ZR.inkMuted
                }
                MouseArea {
                    id: area
                    anchors.fill: parent
                    hoverEnabled: true
                    onClicked: modeSwitch.chosen(option.modelData.mode)
                }
                ZRToolTip { shown: area.containsMouse; text: option.modelData.label }
            }
        }
    }
}
