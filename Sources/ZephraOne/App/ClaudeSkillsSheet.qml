import QtQuick
import Zephra

// Offers the Claude skills found on this computer. It cannot be dismissed:
// only an answer the app model records closes it; a failed recording shows
// its problem and the sheet can be answered again.
FocusScope {
    id: sheet
    property int count: 0
    property string problem: ""
    // decide(use)
    property var decide: null

    function answer(use) {
        if (typeof decide === "function")
            decide(use)
    }

    width: 500
    implicitHeight: column.implicitHeight + 48
    focus: true
    Keys.onReturnPressed: answer(true)
    Keys.onEnterPressed: answer(true)
    Accessible.role: Accessible.Dialog
    Accessible.name: title.text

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
            Icon { name: "sparkles"; size: 18; color: ZR.ink; anchors.verticalCenter: parent.verticalCenter }
            Text {
                id: title
                width: parent.width - 26
                text: sheet.count === 1 ? "Achamos 1 skill do Claude neste computador"
                                        : "Achamos " + sheet.count + " skills do Claude neste computador"
                font: BrandFont.font(16, Font.Bold)
                color: ZR.ink
                wrapMode: Text.Wrap
            }
        }
        Text {
            width: parent.width
            text: "São as skills dos plugins do Claude Code e as da sua conta do Claude. Quer usá-las aqui também? Elas são lidas no lugar, sem cópia, com o nome do plugin na frente (superpowers:brainstorming)."
            font: BrandFont.font(13)
            color: ZR.inkMuted
            wrapMode: Text.Wrap
        }
        Text {
            width: parent.width
            text: "Dá para mudar depois em Customizar › Skills."
            font: BrandFont.font(12.5)
            color: ZR.inkMuted
            wrapMode: Text.Wrap
        }
        Row {
            visible: sheet.problem !== ""
            spacing: 6
            width: parent.width
            Icon { name: "exclamationmark.triangle"; size: 14; color: ZR.destructive; anchors.verticalCenter: parent.verticalCenter }
            Text {
                objectName: "problem"
                width: parent.width - 20
                text: sheet.problem
                font: BrandFont.font(12.5)
                color: ZR.destructive
                wrapMode: Text.Wrap
            }
        }
        Item {
            width: parent.width
            height: useButton.height
            ZRButton {
                objectName: "notNow"
                style: "soft"
                text: "Agora não"
                onClicked: sheet.answer(false)
            }
            ZRButton {
                id: useButton
                objectName: "useSkills"
                anchors.right: parent.right
                style: "primary"
                text: "Usar as skills"
                onClicked: sheet.answer(true)
            }
        }
    }
}
