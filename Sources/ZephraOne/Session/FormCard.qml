import QtQuick
import Zephra

// A form the agent asked for: numbered fields (choices with an own answer,
// short and long texts), "Pular" and "Enviar respostas". Escape skips.
FocusScope {
    id: card
    // {id, questions: [{question, options, multiSelect, kind, placeholder, required, form}]}
    property var request: ({ questions: [] })
    property var answer: null
    // The required field under which the reminder shows; -1 for none.
    property int missing: -1

    readonly property var questions: request.questions || []
    QuestionDraft { id: draft; questions: card.questions }
    property alias draft: draft

    implicitHeight: column.implicitHeight
    Accessible.role: Accessible.Dialog
    Accessible.name: "Perguntas do agente"
    onRequestChanged: missing = -1

    function report(value) {
        if (typeof answer === "function")
            answer(value)
    }
    function send() {
        if (draft.isComplete) {
            missing = -1
            report(draft.answers())
            return
        }
        for (let i = 0; i < questions.length; ++i) {
            if (questions[i].required && !draft.isAnswered(i)) {
                missing = i
                return
            }
        }
        missing = -1
    }

    Keys.onEscapePressed: event => { card.report(null); event.accepted = true }

    SoftShadow { anchors.fill: parent; color: ZR.shadowPanel; radius: 18; offsetY: 6; cornerRadius: 18 }
    Rectangle { anchors.fill: parent; radius: 18; color: ZR.surface; border.width: 1; border.color: ZR.border }

    Column {
        id: column
        width: card.width

        Flickable {
            id: scroller
            width: parent.width
            height: ZR.snapshot ? fields.implicitHeight : Math.min(420, fields.implicitHeight)
            contentHeight: fields.implicitHeight
            interactive: !ZR.snapshot && contentHeight > height
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            Column {
                id: fields
                width: scroller.width
                topPadding: 14
                bottomPadding: 6
                leftPadding: 16
                rightPadding: 16
                spacing: 16
                Repeater {
                    model: card.questions
                    Column {
                        id: field
                        required property var modelData
                        required property int index
                        readonly property bool isChoice: !modelData.kind || modelData.kind === "choice"
                        readonly property bool isLong: modelData.kind === "longText"
                        width: fields.width - 32
                        spacing: 6
                        Row {
                            width: parent.width
                            spacing: 4
                            Text {
                                width: Math.min(implicitWidth, parent.width - (optional.visible ? optional.implicitWidth + 4 : 0))
                                text: (field.index + 1) + ". " + field.modelData.question
                                font: BrandFont.font(12.5, Font.DemiBold)
                                color: ZR.ink
                                wrapMode: Text.Wrap
                            }
                            Text { id: optional; visible: !field.modelData.required; text: "(opcional)"; font: BrandFont.font(11.5); color: ZR.inkMuted }
                        }
                        FlowRow {
                            visible: field.isChoice
                            width: parent.width
                            Repeater {
                                model: field.isChoice ? field.modelData.options || [] : []
                                Rectangle {
                                    id: chip
                                    required property var modelData
                                    required property int index
                                    readonly property bool selected: draft.selected(field.index).indexOf(index) >= 0
                                    objectName: "chip" + field.index + "_" + index
                                    width: chipRow.implicitWidth + 24
                                    height: chipRow.implicitHeight + 12
                                    radius: height / 2
                                    color: selected ? ZR.primary : ZR.secondaryTint
                                    border.width: 1
                                    border.color: selected ? ZR.primary : ZR.border
                                    Accessible.role: Accessible.CheckBox
                                    Accessible.name: modelData.label + (selected ? ", marcada" : "")
                                    Row {
                                        id: chipRow
                                        anchors.centerIn: parent
                                        spacing: 5
                                        Icon { visible: chip.selected; name: "checkmark"; size: 10; color: ZR.primaryText; anchors.verticalCenter: parent.verticalCenter }
                                        Text { text: chip.modelData.label; font: BrandFont.font(12, Font.Medium); color: chip.selected ? ZR.primaryText : ZR.ink }
                                    }
                                    MouseArea { anchors.fill: parent; onClicked: draft.toggle(chip.index, field.index) }
                                }
                            }
                        }
                        FieldChrome {
                            width: parent.width
                            height: input.height + (field.isChoice ? 12 : 16)
                            focused: input.activeFocus
                            radius: 12
                            TextEdit {
                                id: input
                                objectName: "input" + field.index
                                x: 12
                                y: field.isChoice ? 6 : 8
                                width: parent.width - 24
                                readonly property real lineHeight: Math.max(16, font.pixelSize * 1.3)
                                height: field.isLong ? Math.max(56, Math.min(8 * lineHeight, Math.max(3 * lineHeight, contentHeight)))
                                    : Math.min(field.isChoice ? lineHeight : 3 * lineHeight, Math.max(lineHeight, contentHeight))
                                readOnly: ZR.snapshot
                                wrapMode: TextEdit.Wrap
                                font: BrandFont.font(field.isChoice ? 12 : 12.5)
                                color: ZR.ink
                                clip: true
                                text: field.isChoice ? draft.otherText(field.index) : draft.text(field.index)
                                onTextChanged: {
                                    if (field.isChoice && text !== draft.otherText(field.index))
                                        draft.setOther(text, field.index)
                                    else if (!field.isChoice && text !== draft.text(field.index))
                                        draft.setText(text, field.index)
                                }
                                Keys.onReturnPressed: event => event.accepted = !field.isChoice ? false : true
                                Text {
                                    visible: input.text === ""
                                    width: parent.width
                                    text: field.isChoice ? "Outra resposta (opcional)" : (field.modelData.placeholder || "")
                                    font: input.font
                                    color: ZR.inkMuted
                                    elide: Text.ElideRight
                                }
                            }
                        }
                        Text {
                            objectName: "reminder" + field.index
                            visible: card.missing === field.index
                            text: "Responda esta pergunta para continuar."
                            font: BrandFont.font(11.5)
                            color: ZR.destructive
                        }
                    }
                }
            }
        }

        Item {
            width: parent.width
            height: 46
            Row {
                anchors.right: parent.right
                anchors.rightMargin: 16
                y: 6
                spacing: 8
                CapsuleButton { objectName: "skip"; title: "Pular"; help: "Seguir sem responder (esc)"; onTriggered: card.report(null) }
                CapsuleButton {
                    objectName: "send"
                    title: "Enviar respostas"
                    symbol: "paperplane.fill"
                    prominent: true
                    opacity: draft.isComplete ? 1 : 0.45
                    onTriggered: card.send()
                }
            }
        }
    }
}
