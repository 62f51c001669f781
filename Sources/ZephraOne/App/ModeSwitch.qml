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

    // A click changes the mode inside the standard motion: the selected
    // capsule fades from the old segment to the new one. A mode set from
    // elsewhere (a notification bringing a chat forward) moves it at once.
    property bool choosing: false
    function choose(mode) {
        choosing = true
        chosen(mode)
        choosing = false
    }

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
                Accessible.onPressAction: modeSwitch.choose(modelData.mode)

                // How selected the segment looks, 0 to 1.
                property MotionValue lit: MotionValue { objectName: "selectionMotion"; curve: Motion.standard }
                Component.onCompleted: lit.jump(selected ? 1 : 0)
                onSelectedChanged: {
                    if (modeSwitch.choosing)
                        lit.target = selected ? 1 : 0
                    else
                        lit.jump(selected ? 1 : 0)
                }

                SoftShadow {
                    objectName: "selectionShadow"
                    anchors.fill: pill
                    radius: 2
                    offsetY: 1
                    cornerRadius: pill.radius
                    color: ZR.shadowPanel
                    opacity: option.lit.value
                    visible: opacity > 0
                }
                Rectangle {
                    id: pill
                    objectName: "selectionCapsule"
                    anchors.fill: parent
                    radius: height / 2
                    color: ZR.surface
                    opacity: option.lit.value
                    visible: opacity > 0
                }
                // The muted icon under the ink one, which fades in over it:
                // two cached images instead of a new tint every frame.
                Icon {
                    anchors.centerIn: parent
                    name: option.modelData.icon
                    size: 12
                    color: ZR.inkMuted
                    visible: option.lit.value < 1
                }
                Icon {
                    objectName: "selectedIcon"
                    anchors.centerIn: parent
                    name: option.modelData.icon
                    size: 12
                    color: ZR.ink
                    opacity: option.lit.value
                    visible: opacity > 0
                }
                MouseArea {
                    id: area
                    anchors.fill: parent
                    hoverEnabled: true
                    onClicked: modeSwitch.choose(option.modelData.mode)
                }
                ZRToolTip { shown: area.containsMouse; text: option.modelData.label }
            }
        }
    }
}
