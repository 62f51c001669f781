import QtQuick.Dialogs

// A folder the composer cites in a message. Opened through a
// DeferredDialog, never named.
FolderDialog {
    acceptLabel: "Citar"
    title: "Escolha as pastas para citar na mensagem"
}
