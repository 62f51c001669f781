import QtQuick
import QtTest
import Zephra
import ZephraServices

Item {
    id: root
    width: 820
    height: 520

    // What lies under the overlays: counts the clicks that reach it.
    property int contentClicks: 0
    MouseArea {
        anchors.fill: parent
        onClicked: root.contentClicks += 1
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

    TestCase {
        name: "OverlayLeaving"
        when: windowShown

        property var panel: null
        property var card: null
        property var toast: null

        function init() {
            tryVerify(() => layer.windowNumber !== undefined)
            panel = root.findChild(layer, "contextMenuPanel")
            card = root.findChild(layer, "confirmCard")
            toast = root.findChild(layer, "toast")
            root.contentClicks = 0
        }

        function cleanup() {
            while (ZROverlays.confirmation)
                ZROverlays.resolve(false)
            ZROverlays.closeMenu()
            tryVerify(() => !panel.visible && !card.visible)
            ViewEnvironment.reduceMotion = false
            ViewEnvironment.snapshot = false
        }

        function openMenu(chosen) {
            Bridge.showMenu(100, 100, undefined, [{ title: "Renomear", shortcut: "R", action: function() { chosen.push("Renomear") } }])
            tryCompare(panel, "opacity", 1, 3000)
        }

        function test_aClosedMenuFadesAndTakesNoClicks_data() {
            return [
                { tag: "spring", reduce: false },
                { tag: "reduced", reduce: true },
            ]
        }
        function test_aClosedMenuFadesAndTakesNoClicks(data) {
            ViewEnvironment.reduceMotion = data.reduce
            const chosen = []
            openMenu(chosen)
            ZROverlays.closeMenu()
            verify(panel.visible) // still leaving
            verify(panel.opacity > 0)
            // The row under the pointer is gone for input: the click reaches the content.
            mouseClick(panel, 40, 20)
            compare(chosen.length, 0)
            compare(root.contentClicks, 1)
            verify(!panel.activeFocus)
            if (data.reduce)
                compare(panel.transform[0].xScale, 1) // a fade alone
            tryVerify(() => !panel.visible, 3000)
            compare(panel.opacity, 0)
            verify(panel.menu === null)
            // A menu shown again grows from nothing and takes keys again.
            openMenu(chosen)
            tryVerify(() => panel.activeFocus)
            keyClick(Qt.Key_R)
            compare(chosen, ["Renomear"])
        }

        function test_aMenuShrinksTowardsItsCornerAsItLeaves() {
            openMenu([])
            ZROverlays.closeMenu()
            tryVerify(() => panel.transform[0].xScale < 0.99, 3000)
            verify(panel.visible)
        }

        function test_anAnsweredCardLeavesAndAnswersOnce_data() {
            return [
                { tag: "spring", reduce: false },
                { tag: "reduced", reduce: true },
            ]
        }
        function test_anAnsweredCardLeavesAndAnswersOnce(data) {
            ViewEnvironment.reduceMotion = data.reduce
            let runs = 0
            Bridge.confirm("Apagar?", "", "Apagar", true, function() { runs += 1 })
            tryCompare(card, "opacity", 1, 3000)
            const action = root.findChild(card, "actionButton")
            mouseClick(action)
            compare(runs, 1)
            verify(card.visible) // leaving, still showing what was asked
            compare(card.confirmation.title, "Apagar?")
            verify(!card.enabled)
            mouseClick(action)
            keyClick(Qt.Key_Escape)
            compare(runs, 1)
            if (data.reduce)
                compare(card.scale, 1)
            else
                tryVerify(() => card.scale < 0.995, 3000)
            tryVerify(() => !card.visible, 3000)
            verify(card.confirmation === null)
        }

        function test_aQueuedCardTakesThePlaceWithoutLeaving() {
            Bridge.confirm("Primeiro?", "", "Sim", false, function() {})
            Bridge.confirm("Segundo?", "", "Sim", false, function() {})
            tryCompare(card, "opacity", 1, 3000)
            ZROverlays.resolve(true)
            compare(card.confirmation.title, "Segundo?")
            verify(card.enabled)
            compare(card.opacity, 1)
            tryVerify(() => card.activeFocus)
        }

        function test_theToastSlidesDownAndFadesWithTheSlowEaseOut_data() {
            return [
                { tag: "spring", reduce: false },
                { tag: "reduced", reduce: true },
            ]
        }
        function test_theToastSlidesDownAndFadesWithTheSlowEaseOut(data) {
            ViewEnvironment.reduceMotion = data.reduce
            ZROverlays.show("Copiado", "checkmark.circle.fill")
            tryCompare(toast, "opacity", 1, 3000)
            tryCompare(toast.transform[0], "y", 0, 3000)
            tryCompare(layer, "toastShown", false, 5000)
            verify(toast.visible)
            compare(toast.arrival.curve.duration, Motion.toastOut.duration)
            compare(toast.model.text, "Copiado")
            if (data.reduce) {
                compare(toast.transform[0].y, 0)
            } else {
                tryVerify(() => toast.transform[0].y > 0, 3000)
            }
            tryVerify(() => !toast.visible, 3000)
            verify(toast.model === null)
        }

        function test_stillSnapshotsDropOverlaysAtOnce() {
            ViewEnvironment.snapshot = true
            Bridge.showMenu(100, 100, undefined, [{ title: "A" }])
            compare(panel.opacity, 1)
            ZROverlays.closeMenu()
            verify(!panel.visible)
            Bridge.confirm("Parar?", "", "Parar", false, function() {})
            compare(card.opacity, 1)
            compare(card.scale, 1)
            ZROverlays.resolve(false)
            verify(!card.visible)
        }
    }
}
