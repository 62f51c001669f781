import QtQuick
import Zephra

// The sidebar's small question with a text field: renaming a session, and
// naming a new section or renaming one. It covers its window's content
// (however narrow the item that declares it) over a dimmed backdrop.
// Return confirms, Escape and a click outside cancel; `dismissed` follows
// every way it closes.
FocusScope {
    id: dialog
    property string title
    property string placeholder
    property string actionTitle
    property alias text: field.text
    readonly property bool opened: visible
    signal accepted()
    signal dismissed()

    // The window whose content it covers.
    property var hostWindow: null
    objectName: "sidebarDialog"
    parent: hostWindow ? hostWindow.contentItem : null
    anchors.fill: parent
    visible: false
    z: 1000

    function open() {
        visible = true
        field.forceActiveFocus()
        field.selectAll()
    }
    function close() {
        if (!visible)
            return
        visible = false
        dialog.dismissed()
    }
    function accept() {
        dialog.accepted()
        dialog.close()
    }

    Keys.onEscapePressed: dialog.close()

    Rectangle {
        anchors.fill: parent
        color: Qt.rgba(0, 0, 0, ZR.dark ? 0.4 : 0.2)
        MouseArea { anchors.fill: parent; acceptedButtons: Qt.AllButtons; onClicked: dialog.close() }
    }

    Item {
        id: card
        objectName: "dialogCard"
        width: Math.min(320, dialog.width - 24)
        height: content.implicitHeight + 40
        x: Math.round((dialog.width - width) / 2)
        y: Math.round(Math.max(12, dialog.height / 3 - height / 2))
        Accessible.role: Accessible.Dialog
        Accessible.name: dialog.title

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
            MouseArea { anchors.fill: parent; acceptedButtons: Qt.AllButtons }
        }
        Column {
            id: content
            x: 20
            y: 20
            width: parent.width - 40
            spacing: 14
            Text {
                objectName: "dialogTitle"
                width: parent.width
                text: dialog.title
                font: BrandFont.font(15, Font.DemiBold)
                color: ZR.ink
                wrapMode: Text.Wrap
            }
            ZRTextField {
                id: field
                objectName: "dialogField"
                width: parent.width
                implicitHeight: 36
                font: BrandFont.font(13, Font.Normal)
                placeholderText: dialog.placeholder
                onAccepted: dialog.accept()
            }
            Row {
                anchors.right: parent.right
                spacing: 8
                ZRButton {
                    objectName: "dialogCancel"
                    text: "Cancelar"
                    style: "soft"
                    small: true
                    onClicked: dialog.close()
                }
                ZRButton {
                    objectName: "dialogAction"
                    text: dialog.actionTitle
                    style: "primary"
                    small: true
                    onClicked: dialog.accept()
                }
            }
        }
    }
}
