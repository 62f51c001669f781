import QtQuick
import Zephra

// A one-line prompt field under the session until the composer takes its
// place: edits the pane's draft and sends it with Return.
ZRTextField {
    id: field
    // The session pane (SessionView): `draftText`, `send()`.
    property var pane: null
    objectName: "composerField"
    width: parent ? parent.width : implicitWidth
    placeholderText: "Peça algo ao agente"
    text: pane ? pane.draftText : ""
    focus: true
    Accessible.name: "Mensagem"
    onTextEdited: if (pane) pane.draftText = text
    // The field has the keyboard when the session shows.
    Component.onCompleted: if (!ZR.snapshot) forceActiveFocus()
    Keys.onReturnPressed: event => {
        if (pane && !(event.modifiers & Qt.ShiftModifier))
            pane.send()
    }
}
