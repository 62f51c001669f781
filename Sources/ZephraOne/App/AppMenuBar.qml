import QtQuick
import Zephra
import ZephraServices

// The application's menus as a row of titles inside our own title bar, each
// opening its list in the window's overlay layer, and their keyboard
// shortcuts (Ctrl in place of the Mac's Command key), live in every window
// that shows the bar. `commands` is the app's AppCommands; `delegate` its
// AppDelegate, for "Sair".
Row {
    id: bar
    property var commands
    property var delegate
    // The app's version, for the about card.
    property string version: ""
    readonly property var session: commands ? commands.session : null
    readonly property var sidebar: commands ? commands.sidebar : null
    // The folder panel, opened by "Abrir pasta…".
    readonly property alias folderDialog: folderDialog

    spacing: 2
    height: 28

    function appEntries() {
        return [
            { title: "Sobre a Tessaly", action: function() { bar.showAbout() } },
            null,
            { title: "Verificar atualizações…", enabled: !!commands && commands.canCheckForUpdates,
              action: function() { commands.checkForUpdates() } },
            null,
            { title: "Ajustes…", shortcut: "Ctrl+,", action: function() { commands.openSettings() } },
            null,
            { title: "Sair", shortcut: "Ctrl+Q", action: function() { if (delegate) delegate.requestQuit() } }
        ]
    }
    // The about item: the app's name and version on a card of the overlay layer.
    function showAbout() {
        Bridge.confirm("Tessaly", bar.version !== "" ? "Versão " + bar.version : "", "OK", false, function() {})
    }
    function fileEntries() {
        return [
            { title: "Abrir pasta…", shortcut: "Ctrl+O", action: function() { commands.openFolder() } },
            { title: "Nova sessão", shortcut: "Ctrl+N", enabled: !!commands && commands.canNewSession,
              action: function() { commands.newSession() } },
            null,
            { title: "Abrir espaço do app", shortcut: "Ctrl+Shift+W", action: function() { commands.openWorkspace() } }
        ]
    }
    function viewEntries() {
        return [
            { title: sidebar ? sidebar.title : "Ocultar barra lateral", shortcut: "Ctrl+Alt+S",
              enabled: !!sidebar && sidebar.enabled, action: function() { sidebar.toggle() } }
        ]
    }
    function sessionEntries() {
        return [
            { title: "Parar", shortcut: "Ctrl+.", enabled: !!session && session.canStop,
              action: function() { session.stop() } },
            { title: "Focar no campo de mensagem", shortcut: "Ctrl+L", enabled: !!session && session.canFocusComposer,
              action: function() { session.focusComposer() } },
            { title: "Alternar modo de permissão", shortcut: "Ctrl+Shift+M", enabled: !!session && session.canCycleMode,
              action: function() { session.cycleMode() } },
            { title: "Pontos de restauração…", shortcut: "Ctrl+Shift+R",
              enabled: !!session && session.canShowCheckpoints, action: function() { session.showCheckpoints() } },
            null,
            { title: "Sessão anterior", shortcut: "Ctrl+[", enabled: !!session && session.canGoToPrevious,
              action: function() { session.goToPrevious() } },
            { title: "Próxima sessão", shortcut: "Ctrl+]", enabled: !!session && session.canGoToNext,
              action: function() { session.goToNext() } }
        ]
    }
    readonly property var menus: [
        { title: "Tessaly", entries: appEntries },
        { title: "Arquivo", entries: fileEntries },
        { title: "Visualizar", entries: viewEntries },
        { title: "Sessão", entries: sessionEntries }
    ]

    Repeater {
        model: bar.menus
        delegate: Item {
            id: title
            required property var modelData
            required property int index
            objectName: "menuTitle" + index
            width: label.implicitWidth + 20
            height: bar.height
            Rectangle {
                anchors.fill: parent
                radius: ZR.radiusSm
                color: ZR.panelHover
                visible: mouse.containsMouse && !ZR.snapshot
            }
            Text {
                id: label
                anchors.centerIn: parent
                text: title.modelData.title
                font: BrandFont.font(13, title.index === 0 ? Font.DemiBold : Font.Normal)
                color: ZR.ink
            }
            MouseArea {
                id: mouse
                anchors.fill: parent
                hoverEnabled: true
                enabled: !ZR.snapshot
                onClicked: {
                    const window = Window.window
                    const point = title.mapToItem(null, 0, title.height)
                    Bridge.showMenu(point.x, point.y, window ? ZROverlays.windowNumber(window) : undefined,
                                    title.modelData.entries())
                }
            }
        }
    }

    // The shortcuts act whichever window of the app is active.
    Shortcut { sequence: "Ctrl+O"; context: Qt.ApplicationShortcut; enabled: !!bar.commands; onActivated: bar.commands.openFolder() }
    Shortcut { sequence: "Ctrl+N"; context: Qt.ApplicationShortcut; enabled: !!bar.commands && bar.commands.canNewSession; onActivated: bar.commands.newSession() }
    Shortcut { sequence: "Ctrl+Shift+W"; context: Qt.ApplicationShortcut; enabled: !!bar.commands; onActivated: bar.commands.openWorkspace() }
    Shortcut { sequence: "Ctrl+,"; context: Qt.ApplicationShortcut; enabled: !!bar.commands; onActivated: bar.commands.openSettings() }
    Shortcut { sequence: "Ctrl+Q"; context: Qt.ApplicationShortcut; enabled: !!bar.delegate; onActivated: bar.delegate.requestQuit() }
    Shortcut { sequence: "Ctrl+Alt+S"; context: Qt.ApplicationShortcut; enabled: !!bar.sidebar && bar.sidebar.enabled; onActivated: bar.sidebar.toggle() }
    Shortcut { sequence: "Ctrl+."; context: Qt.ApplicationShortcut; enabled: !!bar.session && bar.session.canStop; onActivated: bar.session.stop() }
    Shortcut { sequence: "Ctrl+L"; context: Qt.ApplicationShortcut; enabled: !!bar.session && bar.session.canFocusComposer; onActivated: bar.session.focusComposer() }
    Shortcut { sequence: "Ctrl+Shift+M"; context: Qt.ApplicationShortcut; enabled: !!bar.session && bar.session.canCycleMode; onActivated: bar.session.cycleMode() }
    Shortcut { sequence: "Ctrl+Shift+R"; context: Qt.ApplicationShortcut; enabled: !!bar.session && bar.session.canShowCheckpoints; onActivated: bar.session.showCheckpoints() }
    Shortcut { sequence: "Ctrl+["; context: Qt.ApplicationShortcut; enabled: !!bar.session && bar.session.canGoToPrevious; onActivated: bar.session.goToPrevious() }
    Shortcut { sequence: "Ctrl+]"; context: Qt.ApplicationShortcut; enabled: !!bar.session && bar.session.canGoToNext; onActivated: bar.session.goToNext() }

    DeferredDialog {
        id: folderDialog
        objectName: "projectFolderDialog"
        source: "ProjectFolderDialog.qml"
        onAccepted: dialog => {
            if (bar.commands && dialog.selectedFolder.toString() !== "")
                bar.commands.openChosenFolder(dialog.selectedFolder)
        }
    }
    Connections {
        target: bar.commands ? bar.commands : null
        ignoreUnknownSignals: true
        function onFolderPanelRequested() { folderDialog.open() }
    }
}
