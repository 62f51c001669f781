import QtQuick.Dialogs

// The folder panel that opens a project ("Abrir pasta…"). Opened through a
// DeferredDialog, never named.
FolderDialog {
    title: "Escolha a pasta de um projeto para a Tessaly"
    acceptLabel: "Abrir"
}
