import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Zephra
import ZephraServices

// The quick-entry card: a field whose Return sends and Shift+Return breaks
// the line, over a row of key hints. Escape closes.
Item {
    id: view
    property string draft: ""
    // Each change moves the keyboard focus into the field.
    property int focusToken: 0

    signal draftEdited(string text)
    signal send()
    signal close()

    implicitWidth: 640 + 48
    implicitHeight: card.implicitHeight + 48

    onFocusTokenChanged: field.forceActiveFocus()
    Component.onCompleted: if (!ZR.snapshot) field.forceActiveFocus()

    SoftShadow { x: card.x; y: card.y; width: card.width; height: card.height; cornerRadius: 20; color: ZR.shadowCard; radius: 26; offsetY: 12 }

    Rectangle {
        id: card
        x: 24
        y: 24
        width: 640
        implicitHeight: stack.implicitHeight + 16 + 12
        height: implicitHeight
        radius: 20
        color: ZR.glassStrong
        border.width: 1
        border.color: ZR.border

        ColumnLayout {
            id: stack
            x: 18
            y: 16
            width: parent.width - 36
            spacing: 10

            RowLayout {
                Layout.fillWidth: true
                spacing: 12
                TessalyMark { size: 20; Layout.alignment: Qt.AlignTop; Layout.topMargin: 1 }
                TextArea {
                    id: field
                    Layout.fillWidth: true
                    readonly property real lineHeight: fontMetrics.lineSpacing
                    Layout.preferredHeight: Math.min(Math.max(contentHeight, lineHeight), lineHeight * 8) + topPadding + bottomPadding
                    text: view.draft
                    placeholderText: "Pergunte qualquer coisa…"
                    placeholderTextColor: ZR.inkMuted
                    wrapMode: TextEdit.Wrap
                    font: BrandFont.font(16)
                    color: ZR.ink
                    selectionColor: ZR.link
                    background: null
                    padding: 0
                    readOnly: ZR.snapshot
                    Accessible.name: "Pergunta para a Tessaly"
                    onTextChanged: if (text !== view.draft) view.draftEdited(text)
                    FontMetrics { id: fontMetrics; font: field.font }
                    Keys.onPressed: (event) => {
                        if (field.preeditText !== "")
                            return // an input method is composing: the key is its own
                        if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter) {
                            view.send()
                            event.accepted = true
                        } else if (event.key === Qt.Key_Escape) {
                            view.close()
                            event.accepted = true
                        }
                    }
                    // Shift-Return breaks the line before the keys above see it.
                    ShiftReturnBreaksLine {}
                }
            }

            RowLayout {
                Layout.fillWidth: true
                Layout.leftMargin: 34
                spacing: 10
                Icon { name: "bubble.left"; size: 11; color: ZR.inkMuted }
                Text { text: "Nova conversa no Chat"; font: BrandFont.font(10.5); color: ZR.inkMuted; Layout.leftMargin: -6 }
                Item { Layout.fillWidth: true; implicitWidth: 8 }
                Repeater {
                    model: [["↩", "enviar"], ["⇧↩", "nova linha"], ["esc", "fechar"]]
                    delegate: RowLayout {
                        required property var modelData
                        spacing: 4
                        Rectangle {
                            implicitWidth: keyText.implicitWidth + 10
                            implicitHeight: keyText.implicitHeight + 3
                            radius: 4
                            color: Qt.rgba(ZR.border.r, ZR.border.g, ZR.border.b, ZR.border.a * 0.7)
                            Text { id: keyText; anchors.centerIn: parent; text: modelData[0]; font: BrandFont.font(10, Font.DemiBold); color: ZR.inkMuted }
                        }
                        Text { text: modelData[1]; font: BrandFont.font(10.5); color: ZR.inkMuted }
                    }
                }
            }
        }
    }
}
