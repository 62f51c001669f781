import QtQuick.Dialogs

// The files the composer cites in a message. Opened through a
// DeferredDialog, never named.
FileDialog {
    fileMode: FileDialog.OpenFiles
    acceptLabel: "Anexar"
    title: "Escolha os arquivos para citar na mensagem"
}
