import QtQuick
import QtTest
import Zephra
import ZephraServices

Item {
    id: root
    width: 820
    height: 520

    AppBackground {}
    Rectangle {
        id: target
        x: 100; y: 80; width: 200; height: 60
        color: ZR.secondaryTint
        ContextMenuArea {
            id: menuArea
            items: function() { return [
                { title: "Renomear", icon: "pencil", shortcut: "R", action: function() { root.chosen.push("Renomear") } },
                null,
                { title: "Apagar", icon: "trash", destructive: true, action: function() { root.chosen.push("Apagar") } }
            ] }
        }
    }
    OverlayLayer { id: layer }

    property var chosen: []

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

    TestCase {
        name: "Overlays"
        when: windowShown

        function init() {
            tryVerify(() => layer.windowNumber !== undefined)
            root.chosen = []
        }

        function cleanup() {
            while (ZROverlays.confirmation)
                ZROverlays.resolve(false)
            ZROverlays.closeMenu()
        }

        function test_confirmationAnswersOnce() {
            let runs = 0
            Bridge.confirm("Apagar esta conversa?", "Não dá para desfazer.", "Apagar", true, function() { runs += 1 })
            verify(layer.cardShown)
            const action = root.findChild(layer, "actionButton")
            verify(action)
            waitForRendering(layer)
            mouseClick(action)
            mouseClick(action)
            compare(runs, 1)
            verify(!ZROverlays.confirmation)
            verify(!layer.cardShown)
        }

        function test_escapeCancelsAndReturnDoesNotConfirm() {
            let runs = 0
            Bridge.confirm("Parar?", "", "Parar", false, function() { runs += 1 })
            const card = root.findChild(layer, "confirmCard")
            tryVerify(() => card.activeFocus)
            keyClick(Qt.Key_Return)
            verify(ZROverlays.confirmation)
            compare(runs, 0)
            keyClick(Qt.Key_Escape)
            verify(!ZROverlays.confirmation)
            compare(runs, 0)
        }

        function test_backdropClickCancelsAndShowsTheNextCard() {
            let runs = 0
            Bridge.confirm("Primeiro?", "", "Sim", false, function() { runs += 1 })
            Bridge.confirm("Segundo?", "", "Sim", false, function() { runs += 1 })
            waitForRendering(layer)
            mouseClick(layer, 10, 10)
            compare(runs, 0)
            compare(ZROverlays.confirmation.title, "Segundo?")
        }

        function test_toastGoesAwayByItself() {
            ZROverlays.show("Copiado", "checkmark.circle.fill")
            verify(layer.toastShown)
            const toast = root.findChild(layer, "toast")
            verify(!toast.enabled) // clicks pass through
            tryCompare(layer, "toastShown", false, 5000)
        }

        function test_contextMenuOpensAtThePointerAndClosesOnOutsideClick() {
            mouseClick(target, 30, 20, Qt.RightButton)
            verify(ZROverlays.menu)
            compare(ZROverlays.menu.x, 130)
            compare(ZROverlays.menu.y, 100)
            const panel = root.findChild(layer, "contextMenuPanel")
            compare(panel.x, 130)
            compare(panel.y, 100)
            mouseClick(layer, 700, 450)
            verify(!ZROverlays.menu)
            compare(root.chosen.length, 0)
        }

        function test_plainClickDoesNotOpenTheMenu() {
            mouseClick(target, 30, 20, Qt.LeftButton)
            verify(!ZROverlays.menu)
            mouseClick(target, 30, 20, Qt.LeftButton, Qt.ControlModifier)
            verify(ZROverlays.menu)
        }

        function test_menuShortcutAndEscape() {
            mouseClick(target, 30, 20, Qt.RightButton)
            const panel = root.findChild(layer, "contextMenuPanel")
            tryVerify(() => panel.activeFocus)
            keyClick(Qt.Key_R)
            verify(!ZROverlays.menu)
            compare(root.chosen, ["Renomear"])
            mouseClick(target, 30, 20, Qt.RightButton)
            tryVerify(() => panel.activeFocus)
            keyClick(Qt.Key_Escape)
            verify(!ZROverlays.menu)
        }

        function test_menuNearTheEdgeIsPushedBackIn() {
            mouseClick(layer, 810, 510, Qt.RightButton) // outside the area: nothing
            verify(!ZROverlays.menu)
            Bridge.showMenu(800, 510, undefined, [{ title: "A" }, null, { title: "B" }])
            const panel = root.findChild(layer, "contextMenuPanel")
            compare(panel.x, 820 - 240)
            compare(panel.y, 520 - (18 + 30 + 9 + 30) - 8)
        }
    }
}
