import QtQuick
import Zephra

// Asks whether the user trusts the authors of a folder before a session
// starts in it. The two trusting answers wait 1.2 s before they can be
// clicked; Return answers "Abrir sem confiar", Escape dismisses (which the
// root view takes as the same answer).
FocusScope {
    id: sheet
    property string folder
    // decide(trust, remember), at every click.
    property var decide: null
    property bool armed: false
    signal dismissed()

    readonly property string folderName: {
        const parts = folder.split("/").filter(part => part !== "")
        return parts.length > 0 ? parts[parts.length - 1] : folder
    }

    function answer(trust, remember) {
        if (typeof decide === "function")
            decide(trust, remember)
    }

    width: 540
    implicitHeight: column.implicitHeight + 48
    focus: true
    Keys.onReturnPressed: answer(false, false)
    Keys.onEnterPressed: answer(false, false)
    Keys.onEscapePressed: dismissed()
    Accessible.role: Accessible.Dialog
    Accessible.name: title.text

    Timer {
        interval: 1200
        running: !ZR.snapshot && sheet.visible && !sheet.armed
        onTriggered: sheet.armed = true
    }

    Rectangle { anchors.fill: parent; radius: 14; color: ZR.background; border.color: ZR.border }

    Column {
        id: column
        x: 24
        y: 24
        width: parent.width - 48
        spacing: 14

        Row {
            spacing: 8
            width: parent.width
            Icon { name: "exclamationmark.shield"; size: 18; color: ZR.ink; anchors.verticalCenter: parent.verticalCenter }
            Text {
                id: title
                width: parent.width - 26
                text: "Você confia nos autores de “" + sheet.folderName + "”?"
                font: BrandFont.font(16, Font.Bold)
                color: ZR.ink
                wrapMode: Text.Wrap
            }
        }
        Text {
            width: parent.width
            text: "Esta pasta pode ter configurações, hooks e servidores de ferramentas que executam comandos no seu computador. Se não tem certeza de onde ela veio, abra sem confiar: o agente continua funcionando, mas nada que venha da pasta é executado."
            font: BrandFont.font(13)
            color: ZR.inkMuted
            wrapMode: Text.Wrap
        }
        TextEdit {
            width: parent.width
            text: sheet.folder
            readOnly: true
            selectByMouse: true
            font.family: "monospace"
            font.pixelSize: 11
            color: ZR.inkMuted
            wrapMode: TextEdit.WrapAnywhere
        }
        Item {
            width: parent.width
            height: trustRow.height
            Row {
                id: trustRow
                spacing: 8
                ZRButton {
                    objectName: "trustAndRemember"
                    style: "soft"
                    text: "Confiar e lembrar"
                    enabled: sheet.armed
                    onClicked: sheet.answer(true, true)
                }
                ZRButton {
                    objectName: "trustOnce"
                    style: "soft"
                    text: "Confiar desta vez"
                    enabled: sheet.armed
                    onClicked: sheet.answer(true, false)
                }
            }
            ZRButton {
                objectName: "openUntrusted"
                anchors.right: parent.right
                style: "primary"
                text: "Abrir sem confiar"
                onClicked: sheet.answer(false, false)
            }
        }
    }
}
