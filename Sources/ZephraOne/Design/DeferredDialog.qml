import QtQuick

// A dialog of QtQuick.Dialogs made the first time it opens. Its file is
// loaded by address: a file that named the dialog would load the dialogs
// module (its plugin and three libraries) before the app's first frame.
// `source` is the dialog's file, relative to the file that sets it.
Loader {
    id: deferred
    // Emitted with the dialog when the user accepts it, to read its answer.
    signal accepted(var dialog)

    active: false

    function open() {
        active = true
        if (!item)
            return
        // A dialog is modal to the window its opener sits in.
        if (Window.window)
            item.parentWindow = Window.window
        item.open()
    }

    Connections {
        target: deferred.item
        function onAccepted() { deferred.accepted(deferred.item) }
    }
}
