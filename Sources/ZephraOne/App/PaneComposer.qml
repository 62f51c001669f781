import QtQuick
import Zephra

// The composer under a session pane: it edits the pane's draft and
// attachments and sends through the pane, which keeps the draft until the
// session has taken the prompt.
Composer {
    id: composer
    // The session pane (SessionView): `session`, `draftText`,
    // `draftAttachments`, `confirmBypass`, `send()`.
    property var pane: null
    session: pane ? pane.session : null
    // The app model's stored provider settings feed the model picker.
    settingsModel: app
    send: () => { if (pane) pane.send() }
    onConfirmBypassChanged: if (confirmBypass && pane) { confirmBypass = false; pane.confirmBypass = true }

    // Draft and attachments are copied both ways; a list is a new value on
    // every assignment, so a copy under way never starts another.
    property bool copying: false
    function copy(work) {
        if (copying || !pane)
            return
        copying = true
        work()
        copying = false
    }
    onDraftChanged: copy(() => pane.draftText = draft)
    onAttachmentsChanged: copy(() => pane.draftAttachments = attachments)
    Connections {
        target: composer.pane
        function onDraftTextChanged() { composer.copy(() => composer.draft = composer.pane.draftText) }
        function onDraftAttachmentsChanged() { composer.copy(() => composer.attachments = composer.pane.draftAttachments) }
    }
    Component.onCompleted: {
        copy(() => {
            draft = pane.draftText
            attachments = pane.draftAttachments
        })
        // The field has the keyboard when the session shows.
        if (!ZR.snapshot)
            focused = true
    }
}
