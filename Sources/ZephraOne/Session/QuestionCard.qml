import QtQuick
import QtQuick.Controls
import Zephra

// The agent's multiple-choice questions, one at a time: number keys pick
// options, Return moves on or sends, Escape skips.
FocusScope {
    id: card
    // {id, questions: [{question, options: [{label, description}], multiSelect}]}
    property var request: ({ questions: [] })
    // function(answers or null)
    property var answer: null
    property int index: 0

    readonly property var questions: request.questions || []
    readonly property var current: questions[index] || ({ question: "", options: [] })
    readonly property bool isLast: index + 1 >= questions.length
    readonly property bool answered: draft.isAnswered(index)
    readonly property bool multi: !!current.multiSelect

    QuestionDraft { id: draft; questions: card.questions }
    property alias draft: draft

    implicitHeight: stack.implicitHeight
    focus: true
    Accessible.role: Accessible.Dialog
    Accessible.name: "Pergunta do agente: " + current.question

    onRequestChanged: index = 0
    Component.onCompleted: forceActiveFocus()

    function report(value) {
        if (typeof answer === "function")
            answer(value)
    }
    function next() {
        if (!draft.isAnswered(index))
            return
        if (!isLast) {
            index += 1
            card.forceActiveFocus()
        } else {
            report(draft.answers())
        }
    }

    Keys.onPressed: event => {
        if (event.key === Qt.Key_Escape) {
            card.report(null)
            event.accepted = true
            return
        }
        if (other.activeFocus) // the own-answer field has the keys
            return
        if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter) {
            card.next()
            event.accepted = true
            return
        }
        if (event.text !== "" && /^[0-9]+$/.test(event.text)) {
            const n = parseInt(event.text, 10)
            if (n >= 1 && n <= card.current.options.length) {
                draft.toggle(n - 1, card.index)
                event.accepted = true
            }
        }
    }

    SoftShadow { anchors.fill: parent; color: ZR.shadowPanel; radius: 18; offsetY: 6; cornerRadius: 18 }
    Rectangle { anchors.fill: parent; radius: 18; color: ZR.surface; border.width: 1; border.color: ZR.border }

    Column {
        id: stack
        width: card.width

        Item {
            width: parent.width
            height: Math.max(title.implicitHeight, 18) + 22
            Icon { x: 16; y: 16; name: "questionmark.bubble"; size: 13; color: ZR.link }
            Text {
                id: title
                x: 42
                y: 14
                width: parent.width - 58 - pager.width
                text: card.current.question
                font: BrandFont.font(13.5, Font.DemiBold)
                color: ZR.ink
                wrapMode: Text.Wrap
            }
            Row {
                id: pager
                visible: card.questions.length > 1
                width: visible ? implicitWidth : 0
                anchors.right: parent.right
                anchors.rightMargin: 16
                y: 14
                spacing: 6
                PagerButton { symbol: "chevron.left"; label: "Pergunta anterior"; active: card.index >= 1; onTriggered: card.index -= 1 }
                Text {
                    text: (card.index + 1) + " de " + card.questions.length
                    font: BrandFont.font(11)
                    color: ZR.inkMuted
                    anchors.verticalCenter: parent.verticalCenter
                }
                PagerButton { symbol: "chevron.right"; label: "Próxima pergunta"; active: !card.isLast; onTriggered: card.index += 1 }
            }
        }

        Column {
            width: parent.width
            padding: 6
            spacing: 2
            Repeater {
                model: card.current.options
                Rectangle {
                    id: option
                    required property var modelData
                    required property int index
                    readonly property bool selected: draft.selected(card.index).indexOf(index) >= 0
                    objectName: "option" + index
                    width: card.width - 12
                    height: optionRow.implicitHeight + 16
                    radius: 10
                    color: selected ? ZR.accentSoft : "transparent"
                    Accessible.role: Accessible.CheckBox
                    Accessible.name: modelData.label + (selected ? ", marcada" : "")
                    Accessible.description: modelData.description || ""
                    Row {
                        id: optionRow
                        x: 10
                        y: 8
                        width: parent.width - 20
                        spacing: 10
                        Marker { on: option.selected; multi: card.multi }
                        Column {
                            width: parent.width - 60
                            spacing: 2
                            Text { text: option.modelData.label; font: BrandFont.font(12.5, Font.Medium); color: ZR.ink; width: parent.width; wrapMode: Text.Wrap }
                            Text {
                                visible: !!option.modelData.description
                                text: option.modelData.description || ""
                                width: parent.width
                                font: BrandFont.font(11.5)
                                color: ZR.inkMuted
                                wrapMode: Text.Wrap
                            }
                        }
                        Text { text: option.index + 1; font: BrandFont.font(10.5); color: ZR.inkMuted }
                    }
                    MouseArea { anchors.fill: parent; onClicked: draft.toggle(option.index, card.index) }
                }
            }
            Rectangle {
                readonly property bool active: draft.otherText(card.index).trim() !== ""
                width: card.width - 12
                height: 34
                radius: 10
                color: active ? ZR.accentSoft : "transparent"
                Row {
                    x: 10
                    anchors.verticalCenter: parent.verticalCenter
                    width: parent.width - 20
                    spacing: 10
                    Marker { on: parent.parent.active; multi: card.multi; anchors.verticalCenter: parent.verticalCenter }
                    Text {
                        visible: ZR.snapshot
                        text: "Outra resposta…"
                        font: BrandFont.font(12.5)
                        color: ZR.inkMuted
                    }
                    TextInput {
                        id: other
                        objectName: "otherField"
                        visible: !ZR.snapshot
                        width: parent.width - 30
                        text: draft.otherText(card.index)
                        font: BrandFont.font(12.5)
                        color: ZR.ink
                        clip: true
                        onTextEdited: draft.setOther(text, card.index)
                        onAccepted: card.next()
                        Text {
                            visible: other.text === ""
                            text: "Outra resposta…"
                            font: other.font
                            color: ZR.inkMuted
                        }
                    }
                }
            }
        }

        Item {
            width: parent.width
            height: 44
            Text {
                x: 16
                anchors.verticalCenter: parent.verticalCenter
                anchors.verticalCenterOffset: -4
                text: card.multi ? "Marque quantas quiser" : "Escolha uma ou escreva a sua"
                font: BrandFont.font(11)
                color: ZR.inkMuted
            }
            Row {
                anchors.right: parent.right
                anchors.rightMargin: 16
                anchors.verticalCenter: parent.verticalCenter
                anchors.verticalCenterOffset: -4
                spacing: 8
                CapsuleButton {
                    objectName: "skip"
                    title: "Pular"
                    help: "Seguir sem responder (esc)"
                    onTriggered: card.report(null)
                }
                CapsuleButton {
                    objectName: "primary"
                    title: card.isLast ? "Enviar" : "Próxima"
                    symbol: "return"
                    trailingSymbol: true
                    prominent: card.answered
                    prominentFill: ZR.ink
                    prominentText: ZR.background
                    enabled: card.answered
                    help: card.isLast ? "Enviar as respostas (↩)" : "Próxima pergunta (↩)"
                    onTriggered: card.next()
                }
            }
        }
    }
}
