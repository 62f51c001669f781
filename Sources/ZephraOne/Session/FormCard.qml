import QtQuick
import Zephra
import ZephraServices

// A form the agent asked for: numbered fields (choices with an own answer,
// short and long texts), each text input with its microphone, "Pular" and
// "Enviar respostas". Escape skips.
FocusScope {
    id: card
    // {id, questions: [{question, options, multiSelect, kind, placeholder, required, form}]}
    property var request: ({ questions: [] })
    property var answer: null
    // The required field under which the reminder shows; -1 for none.
    property int missing: -1
    // The input dictation was last started for ("text:i" or "other:i"); "" for none.
    property string dictating: ""
    // One dictation model serves every input; made when a microphone is first
    // pressed (or given, with the same face: isListening, isStarting,
    // errorMessage, startAppending, stopListening).
    property QtObject dictation: null
    readonly property bool listening: !!dictation && dictation.isListening === true
    readonly property string dictationError: dictation && dictation.errorMessage ? String(dictation.errorMessage) : ""

    readonly property var questions: request.questions || []
    QuestionDraft { id: draft; questions: card.questions }
    property alias draft: draft

    implicitHeight: column.implicitHeight
    Accessible.role: Accessible.Dialog
    Accessible.name: "Perguntas do agente"
    onRequestChanged: missing = -1
    Component.onDestruction: if (dictation) dictation.stopListening()

    Component { id: dictationComponent; ComposerDictation {} }
    Connections {
        target: card.dictation
        ignoreUnknownSignals: true
        function onIsListeningChanged() { if (!card.dictation.isListening) card.dictating = "" }
        // A start that returns without listening (refused, unavailable, stopped).
        function onIsStartingChanged() { if (!card.dictation.isStarting && !card.dictation.isListening) card.dictating = "" }
    }

    function liveFor(key) { return listening && dictating === key }
    // Starts dictation into the input `key` after its text, or stops it there.
    function dictate(key) {
        if (liveFor(key)) {
            dictation.stopListening()
            return
        }
        if (!dictation)
            dictation = dictationComponent.createObject(card)
        const parts = key.split(":")
        const i = parseInt(parts[1])
        const other = parts[0] === "other"
        dictating = key
        dictation.startAppending(other ? draft.otherText(i) : draft.text(i),
            text => other ? draft.setOther(text, i) : draft.setText(text, i))
    }

    function report(value) {
        if (typeof answer === "function")
            answer(value)
    }
    function send() {
        if (draft.isComplete) {
            missing = -1
            if (dictation)
                dictation.stopListening()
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
                            id: chrome
                            readonly property string key: (field.isChoice ? "other:" : "text:") + field.index
                            width: parent.width
                            height: Math.max(input.height, 24) + (field.isChoice ? 12 : 16)
                            focused: input.activeFocus
                            radius: 12
                            TextEdit {
                                id: input
                                objectName: "input" + field.index
                                x: 12
                                y: field.isChoice ? (parent.height - height) / 2 : 8
                                width: parent.width - 24 - 30
                                enabled: !card.liveFor(chrome.key)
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
                            MicButton {
                                objectName: "mic" + field.index
                                x: parent.width - 12 - width
                                y: field.isChoice ? (parent.height - height) / 2 : 8
                                key: chrome.key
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

        Text {
            objectName: "dictationError"
            visible: card.dictationError !== ""
            width: parent.width
            leftPadding: 16
            rightPadding: 16
            bottomPadding: 4
            text: card.dictationError
            textFormat: Text.PlainText
            font: BrandFont.font(11)
            color: ZR.destructive
            wrapMode: Text.Wrap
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

    // The microphone of one input: starts dictation into it, or stops the
    // dictation running there. Dimmed and disabled while another input dictates.
    component MicButton: Item {
        id: mic
        property string key
        readonly property bool live: card.liveFor(key)
        width: 24
        height: 24
        enabled: live || !card.listening
        opacity: enabled ? 1 : 0.4
        Accessible.role: Accessible.Button
        Accessible.name: live ? "Parar o ditado" : "Responder por voz"
        Accessible.onPressAction: card.dictate(key)

        Icon {
            id: symbol
            anchors.centerIn: parent
            name: mic.live ? "stop.circle.fill" : "mic"
            size: 13
            color: mic.live ? ZR.destructive : ZR.inkMuted
            SequentialAnimation on opacity {
                running: mic.live && !ZR.reduceMotion && !ZR.snapshot
                loops: Animation.Infinite
                onRunningChanged: if (!running) symbol.opacity = 1
                NumberAnimation { to: 0.35; duration: 600; easing.type: Easing.InOutSine }
                NumberAnimation { to: 1; duration: 600; easing.type: Easing.InOutSine }
            }
        }
        MouseArea {
            id: micMouse
            anchors.fill: parent
            hoverEnabled: !ZR.snapshot
            cursorShape: Qt.PointingHandCursor
            // The hit area is the circle.
            onPressed: mouse => mouse.accepted = Math.hypot(mouse.x - width / 2, mouse.y - height / 2) <= width / 2
            onClicked: card.dictate(mic.key)
        }
        ZRToolTip { text: mic.Accessible.name; shown: micMouse.containsMouse }
    }
}
