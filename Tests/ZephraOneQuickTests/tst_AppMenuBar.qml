import QtQuick
import QtTest
import Zephra
import ZephraServices

// The menu bar and the quit question over stand-ins of the app's command
// objects, which record what they were asked to do.
Item {
    id: root
    width: 820
    height: 520

    property var calls: []

    QtObject {
        id: sessionCommands
        property bool canStop: false
        property bool canFocusComposer: true
        property bool canCycleMode: true
        property bool canShowCheckpoints: true
        property bool canGoToPrevious: false
        property bool canGoToNext: true
        function stop() { root.calls.push("stop") }
        function focusComposer() { root.calls.push("focusComposer") }
        function cycleMode() { root.calls.push("cycleMode") }
        function showCheckpoints() { root.calls.push("showCheckpoints") }
        function goToPrevious() { root.calls.push("previous") }
        function goToNext() { root.calls.push("next") }
    }
    QtObject {
        id: sidebarCommands
        property bool enabled: true
        property string title: "Ocultar barra lateral"
        function toggle() { root.calls.push("sidebar") }
    }
    QtObject {
        id: appCommands
        property bool canNewSession: false
        property bool canCheckForUpdates: false
        property var session: sessionCommands
        property var sidebar: sidebarCommands
        signal folderPanelRequested()
        function openFolder() { root.calls.push("openFolder") }
        function newSession() { root.calls.push("newSession") }
        function openWorkspace() { root.calls.push("openWorkspace") }
        function checkForUpdates() { root.calls.push("checkForUpdates") }
        function openSettings() { root.calls.push("openSettings") }
    }
    QtObject {
        id: quitDelegate
        property bool asking: false
        property string questionText: "Há 2 comandos rodando no terminal."
        property string informativeText: "Sair encerra todos."
        function requestQuit() { root.calls.push("quit"); asking = true }
        function answer(quit) { root.calls.push(quit ? "Sair" : "Cancelar"); asking = false }
    }

    AppBackground {}
    AppMenuBar {
        id: bar
        x: 12
        y: 6
        commands: appCommands
        delegate: quitDelegate
        version: "0.1.0"
    }
    QuitAlert {
        id: alert
        delegate: quitDelegate
    }
    OverlayLayer { id: layer }

    function findChild(item, name) {
        if (!item)
            return null
        if (item.objectName === name)
            return item
        for (let i = 0; i < item.children.length; ++i) {
            const found = findChild(item.children[i], name)
            if (found)
                return found
        }
        return null
    }

    Component {
        id: hiddenWindow
        Window {
            width: 400
            height: 300
            visible: false
            QuitAlert { delegate: quitDelegate }
        }
    }

    TestCase {
        name: "AppMenuBar"
        when: windowShown

        function init() {
            tryVerify(() => layer.windowNumber !== undefined)
            root.calls = []
            appCommands.canNewSession = false
            sessionCommands.canStop = false
            quitDelegate.asking = false
        }

        function cleanup() {
            ZROverlays.closeMenu()
        }

        function test_shortcutsActOnlyWhileEnabled() {
            keyClick(Qt.Key_N, Qt.ControlModifier)
            keyClick(Qt.Key_Period, Qt.ControlModifier)
            keyClick(Qt.Key_BracketLeft, Qt.ControlModifier)
            compare(root.calls, [], "disabled items do nothing")
            appCommands.canNewSession = true
            sessionCommands.canStop = true
            keyClick(Qt.Key_N, Qt.ControlModifier)
            keyClick(Qt.Key_Period, Qt.ControlModifier)
            keyClick(Qt.Key_O, Qt.ControlModifier)
            keyClick(Qt.Key_W, Qt.ControlModifier | Qt.ShiftModifier)
            keyClick(Qt.Key_S, Qt.ControlModifier | Qt.AltModifier)
            keyClick(Qt.Key_L, Qt.ControlModifier)
            keyClick(Qt.Key_M, Qt.ControlModifier | Qt.ShiftModifier)
            keyClick(Qt.Key_R, Qt.ControlModifier | Qt.ShiftModifier)
            keyClick(Qt.Key_BracketRight, Qt.ControlModifier)
            keyClick(Qt.Key_Comma, Qt.ControlModifier)
            compare(root.calls, ["newSession", "stop", "openFolder", "openWorkspace", "sidebar", "focusComposer",
                                 "cycleMode", "showCheckpoints", "next", "openSettings"])
        }

        function test_theSessionMenuShowsItsItemsInOrder() {
            const title = root.findChild(bar, "menuTitle3")
            verify(title)
            mouseClick(title)
            tryVerify(() => ZROverlays.menu)
            const items = ZROverlays.menu.items
            const titles = items.map(item => item.separator ? "-" : item.title)
            compare(titles, ["Parar", "Focar no campo de mensagem", "Alternar modo de permissão",
                             "Pontos de restauração…", "-", "Sessão anterior", "Próxima sessão"])
            compare(items.map(item => item.separator ? "-" : item.enabled),
                    [false, true, true, true, "-", false, true])
            compare(items[0].shortcut, "Ctrl+.")
        }

        function test_theUpdateItemIsDisabledWithoutAController() {
            mouseClick(root.findChild(bar, "menuTitle0"))
            tryVerify(() => ZROverlays.menu)
            const items = ZROverlays.menu.items
            compare(items.map(item => item.separator ? "-" : item.title),
                    ["Sobre a Tessaly", "-", "Verificar atualizações…", "-", "Ajustes…", "-", "Sair"])
            compare(items[2].enabled, false)
        }

        function test_theAboutItemShowsTheNameAndVersion() {
            mouseClick(root.findChild(bar, "menuTitle0"))
            tryVerify(() => ZROverlays.menu)
            ZROverlays.chooseMenuItem(ZROverlays.menu.id, 0)
            tryVerify(() => ZROverlays.confirmation)
            compare(ZROverlays.confirmation.title, "Tessaly")
            compare(ZROverlays.confirmation.message, "Versão 0.1.0")
            ZROverlays.resolve(true)
            tryVerify(() => !ZROverlays.confirmation)
            compare(root.calls, [])
        }

        // The question brings a hidden window forward: every other quit
        // waits for its answer.
        function test_theQuitQuestionShowsItsHiddenWindow() {
            const window = createTemporaryObject(hiddenWindow, root)
            verify(!window.visible)
            quitDelegate.asking = true
            verify(window.visible)
            quitDelegate.answer(false)
            window.destroy()
            root.Window.window.requestActivate()
            tryVerify(() => root.Window.window.active)
        }

        function test_quitQuestionReturnQuitsEscapeCancels() {
            keyClick(Qt.Key_Q, Qt.ControlModifier)
            tryVerify(() => alert.visible)
            compare(root.findChild(alert, "quitQuestion").text, "Há 2 comandos rodando no terminal.")
            keyClick(Qt.Key_Escape)
            verify(!alert.visible)
            keyClick(Qt.Key_Q, Qt.ControlModifier)
            tryVerify(() => alert.visible)
            keyClick(Qt.Key_Return)
            compare(root.calls, ["quit", "Cancelar", "quit", "Sair"])
        }
    }
}
