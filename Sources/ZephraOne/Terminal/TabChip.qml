import QtQuick
import Zephra

// One tab of the terminal bar: the "IA observando" dot while the agent waits
// for its command, the title, and a close button that is faint until the
// pointer is over the chip or the chip is active. A click selects it.
// Assistive technology gets the chip's select as its press action, and
// "Fechar aba" as an action of its own (a hidden accessible child, the
// way actions beyond the press are offered here).
Rectangle {
    id: chip
    property int tabID: 0
    property string title
    property bool watchedRunning: false
    property bool active: false
    readonly property bool hovering: hover.hovered && !ZR.snapshot
    signal select()
    signal close()

    readonly property color content: active ? ZR.ink : ZR.inkMuted

    implicitWidth: row.implicitWidth + 20
    height: 26
    radius: 6
    color: active ? ZR.secondaryTint : hovering ? ZR.surface : "transparent"

    Accessible.role: Accessible.Button
    Accessible.name: title
    Accessible.selected: active
    Accessible.onPressAction: chip.select()

    HoverHandler { id: hover }
    MouseArea {
        anchors.fill: parent
        onClicked: chip.select()
    }

    Item {
        objectName: "closeAction"
        Accessible.role: Accessible.Button
        Accessible.name: "Fechar aba"
        Accessible.onPressAction: chip.close()
    }

    Row {
        id: row
        x: 10
        anchors.verticalCenter: parent.verticalCenter
        spacing: 6

        Rectangle {
            visible: chip.watchedRunning
            width: 6
            height: 6
            radius: 3
            color: ZR.link
            anchors.verticalCenter: parent.verticalCenter
            Accessible.name: "IA observando"
            HoverHandler { id: dotHover }
            ZRToolTip { text: "IA observando"; shown: dotHover.hovered }
        }
        Text {
            text: chip.title
            font: BrandFont.font(12, chip.active ? Font.Medium : Font.Normal)
            color: chip.content
            textFormat: Text.PlainText
            maximumLineCount: 1
            anchors.verticalCenter: parent.verticalCenter
        }
        Item {
            objectName: "closeTab"
            width: 14
            height: 14
            anchors.verticalCenter: parent.verticalCenter
            opacity: chip.active || chip.hovering ? 1 : 0.5
            Accessible.role: Accessible.Button
            Accessible.name: "Fechar " + chip.title
            Accessible.onPressAction: chip.close()
            Icon { anchors.centerIn: parent; name: "xmark"; size: 10; color: chip.content }
            MouseArea {
                id: closeArea
                anchors.fill: parent
                hoverEnabled: true
                onClicked: chip.close()
            }
            ZRToolTip { text: "Fechar aba"; shown: closeArea.containsMouse }
        }
    }
}
