import QtQuick
import QtQuick.Controls
import Zephra
import ZephraServices

// The session's restore points, newest first: choose one, see which files
// go back, which are deleted and which changed since, and restore files, or
// files and conversation, after a confirmation.
FocusScope {
    id: sheet
    // rows, selected, preview {restored, deleted, modifiedSince}, isBusy,
    // errorMessage; load(), select(id or null), rewind(restoreConversation).
    property var model: null
    // Seconds since 2001-01-01 UTC that relative dates count from.
    property real now: Date.now() / 1000 - 978307200
    signal dismiss()

    readonly property var rows: model && model.rows ? model.rows : []
    readonly property var selected: model ? model.selected : null
    readonly property var preview: model ? model.preview : null
    readonly property bool busy: !!(model && model.isBusy)
    readonly property string errorMessage: model && model.errorMessage ? model.errorMessage : ""

    width: 560
    implicitHeight: stack.implicitHeight + 48
    focus: true
    Keys.onEscapePressed: sheet.dismiss()
    Component.onCompleted: {
        forceActiveFocus()
        if (!ZR.snapshot && model && typeof model.load === "function")
            model.load()
    }

    function choose(id) {
        model.select(selected && selected.id === id ? null : id)
    }
    function confirmRestore(conversation) {
        Bridge.confirm("Restaurar este ponto?",
            conversation ? "Os arquivos e a conversa voltam a esse ponto. Não dá para desfazer."
                         : "Os arquivos voltam a esse ponto e a conversa continua como está. Não dá para desfazer.",
            conversation ? "Restaurar arquivos e conversa" : "Restaurar arquivos", true,
            () => sheet.model.rewind(conversation))
    }

    Rectangle { anchors.fill: parent; color: ZR.background }

    component FileList: Column {
        property string title
        property var files: []
        property string icon
        property color tint
        spacing: 3
        width: parent ? parent.width : 0
        Text { text: parent.title; font: BrandFont.font(12, Font.DemiBold); color: ZR.inkMuted }
        Repeater {
            model: parent.files.slice(0, 8)
            Row {
                required property string modelData
                spacing: 6
                Icon { name: parent.parent.icon; size: 12; color: parent.parent.tint; anchors.verticalCenter: parent.verticalCenter }
                Text {
                    width: Math.min(implicitWidth, 470)
                    text: Transcript.abbreviatePath(modelData)
                    elide: Text.ElideMiddle
                    font.family: "monospace"
                    font.pixelSize: 12
                    color: parent.parent.tint
                }
            }
        }
        Text {
            visible: parent.files.length > 8
            text: "… e mais " + (parent.files.length - 8)
            font: BrandFont.font(12)
            color: ZR.inkMuted
        }
    }

    Column {
        id: stack
        x: 24
        y: 24
        width: sheet.width - 48
        spacing: 14

        Row {
            spacing: 12
            width: parent.width
            Rectangle {
                width: 38
                height: 38
                radius: 19
                color: ZR.secondaryTint
                Icon { anchors.centerIn: parent; name: "arrow.uturn.backward"; size: 16; color: ZR.link }
            }
            Column {
                width: parent.width - 50
                spacing: 2
                Text { text: "Pontos de restauração"; font: BrandFont.font(19, Font.DemiBold); color: ZR.ink }
                Text {
                    width: parent.width
                    text: "Cada pedido seu é um ponto. Voltar a um ponto desfaz o que o agente mudou nos arquivos daquele pedido em diante."
                    font: BrandFont.font(13)
                    color: ZR.inkMuted
                    wrapMode: Text.Wrap
                }
            }
        }

        Text {
            visible: sheet.rows.length === 0
            width: parent.width
            topPadding: 20
            bottomPadding: 20
            horizontalAlignment: Text.AlignHCenter
            text: "Nenhum ponto de restauração ainda."
            font: BrandFont.font(14)
            color: ZR.inkMuted
        }
        ZRScroll {
            visible: sheet.rows.length > 0
            width: parent.width
            height: Math.min(230, list.implicitHeight)
            Column {
                id: list
                width: parent.width
                spacing: 6
                Repeater {
                    model: sheet.rows
                    CheckpointRow {
                        required property var modelData
                        width: list.width
                        row: modelData
                        now: sheet.now
                        selected: !!sheet.selected && sheet.selected.id === modelData.id
                        onChoose: sheet.choose(modelData.id)
                    }
                }
            }
        }

        Rectangle {
            id: detail
            visible: !!sheet.selected && !!sheet.preview
            readonly property var restored: sheet.preview ? sheet.preview.restored || [] : []
            readonly property var deleted: sheet.preview ? sheet.preview.deleted || [] : []
            readonly property var modifiedSince: sheet.preview ? sheet.preview.modifiedSince || [] : []
            width: parent.width
            height: visible ? detailColumn.implicitHeight + 32 : 0
            radius: 18
            color: ZR.glassCard
            border.width: 1
            border.color: ZR.border
            Column {
                id: detailColumn
                x: 16
                y: 16
                width: parent.width - 32
                spacing: 10
                Text {
                    width: parent.width
                    text: "Voltar a “" + (sheet.selected ? sheet.selected.title : "") + "”"
                    font: BrandFont.font(14.5, Font.DemiBold)
                    color: ZR.ink
                    wrapMode: Text.Wrap
                    maximumLineCount: 2
                    elide: Text.ElideRight
                }
                Text {
                    visible: detail.restored.length === 0 && detail.deleted.length === 0
                    text: "Nenhum arquivo precisa mudar."
                    font: BrandFont.font(13)
                    color: ZR.inkMuted
                }
                FileList { visible: detail.restored.length > 0; title: "Voltam ao que eram"; files: detail.restored; icon: "arrow.uturn.backward.circle"; tint: ZR.link }
                FileList { visible: detail.deleted.length > 0; title: "Serão apagados (o agente criou)"; files: detail.deleted; icon: "trash"; tint: ZR.destructive }
                Rectangle {
                    visible: detail.modifiedSince.length > 0
                    width: parent.width
                    height: warning.implicitHeight + 24
                    radius: 12
                    color: Qt.rgba(ZR.amber.r, ZR.amber.g, ZR.amber.b, 0.16)
                    Column {
                        id: warning
                        x: 12
                        y: 12
                        width: parent.width - 24
                        spacing: 4
                        Row {
                            width: parent.width
                            spacing: 6
                            Icon { name: "exclamationmark.triangle.fill"; size: 13; color: ZR.warning }
                            Text {
                                width: parent.width - 19
                                text: "Estes arquivos foram alterados depois do agente. Restaurar apaga essas alterações também:"
                                font: BrandFont.font(13, Font.DemiBold)
                                color: ZR.warning
                                wrapMode: Text.Wrap
                            }
                        }
                        Repeater {
                            model: detail.modifiedSince
                            Text { required property string modelData; text: Transcript.abbreviatePath(modelData); font.family: "monospace"; font.pixelSize: 12; color: ZR.warning }
                        }
                    }
                }
                Row {
                    anchors.right: parent.right
                    spacing: 10
                    ZRButton {
                        objectName: "filesOnly"
                        text: "Restaurar só os arquivos"
                        style: "soft"
                        enabled: !sheet.busy && !!sheet.selected && !!sheet.selected.canRestoreFiles
                        onClicked: sheet.confirmRestore(false)
                    }
                    ZRButton {
                        objectName: "filesAndConversation"
                        text: "Restaurar arquivos e conversa"
                        style: "primary"
                        enabled: !sheet.busy && !!sheet.selected && !!sheet.selected.canRestoreConversation
                        ToolTip.text: "A conversa não pode voltar a este ponto: ela foi resumida desde então ou é de uma versão antiga."
                        ToolTip.visible: hovered && !!sheet.selected && !sheet.selected.canRestoreConversation
                        onClicked: sheet.confirmRestore(true)
                    }
                }
            }
        }

        Row {
            visible: sheet.errorMessage !== ""
            spacing: 6
            width: parent.width
            Icon { name: "exclamationmark.triangle"; size: 13; color: ZR.destructive }
            Text { width: parent.width - 19; text: sheet.errorMessage; font: BrandFont.font(13); color: ZR.destructive; wrapMode: Text.Wrap }
        }
        Text {
            width: parent.width
            text: "Só o que o agente mudou com Edit e Write volta. Arquivos alterados por comandos do terminal não são restaurados."
            font: BrandFont.font(11.5)
            color: ZR.inkMuted
            wrapMode: Text.Wrap
        }
        Row {
            anchors.right: parent.right
            ZRButton { objectName: "close"; text: "Fechar"; style: "soft"; onClicked: sheet.dismiss() }
        }
    }
}
