import QtQuick
import Zephra

// A yes/no question in a card. Cancel (and Escape) answers false, the action
// button true; Return does not confirm.
FocusScope {
    id: card
    property var confirmation
    signal resolve(bool confirmed)

    readonly property bool destructive: confirmation ? confirmation.destructive : false

    width: 380
    implicitHeight: stack.implicitHeight + 44
    focus: true
    Accessible.role: Accessible.Dialog
    Accessible.name: confirmation ? confirmation.title : ""

    Keys.onEscapePressed: card.resolve(false)

    SoftShadow {
        anchors.fill: parent
        color: ZR.shadowPanel
        radius: 30
        offsetY: 12
        cornerRadius: 18
    }
    Rectangle {
        anchors.fill: parent
        radius: 18
        color: ZR.surface
        border.width: 1
        border.color: ZR.border
    }

    Column {
        id: stack
        x: 22
        y: 22
        width: parent.width - 44
        spacing: 14

        Row {
            width: parent.width
            spacing: 12
            Rectangle {
                width: 36
                height: 36
                radius: 18
                color: card.destructive ? Qt.rgba(ZR.destructive.r, ZR.destructive.g, ZR.destructive.b, 0.12) : ZR.secondaryTint
                Icon {
                    anchors.centerIn: parent
                    name: card.destructive ? "exclamationmark.triangle.fill" : "questionmark.circle.fill"
                    size: 17
                    color: card.destructive ? ZR.destructive : ZR.link
                }
            }
            Column {
                width: parent.width - 48
                spacing: 6
                Text {
                    width: parent.width
                    text: card.confirmation ? card.confirmation.title : ""
                    font: BrandFont.font(15, Font.Bold)
                    color: ZR.ink
                    wrapMode: Text.Wrap
                }
                Text {
                    width: parent.width
                    text: card.confirmation ? card.confirmation.message : ""
                    font: BrandFont.font(12.5, Font.Normal)
                    color: ZR.inkMuted
                    wrapMode: Text.Wrap
                    visible: text.length > 0
                }
            }
        }

        Row {
            anchors.right: parent.right
            spacing: 8
            ZRButton {
                objectName: "cancelButton"
                text: "Cancelar"
                style: "soft"
                small: true
                onClicked: card.resolve(false)
            }
            ZRButton {
                objectName: "actionButton"
                text: card.confirmation ? card.confirmation.actionTitle : ""
                style: card.destructive ? "destructive" : "primary"
                small: true
                onClicked: card.resolve(true)
            }
        }
    }
}
