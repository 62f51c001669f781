import QtQuick
import QtTest
import Zephra
import ZephraServices

Item {
    id: root
    width: 760
    height: 420

    TerminalPanel { id: panel; anchors.fill: parent }
    OverlayLayer { id: layer }
    PaneDivider { id: divider; x: 380; y: 100; height: 200; paneWidth: 300; minimum: 200; maximum: 500 }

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

    function closeButton(tabID) {
        return findChild(findChild(panel, "chip-" + tabID), "closeTab")
    }

    TestCase {
        name: "TerminalPanel"
        when: windowShown

        function cleanup() {
            while (ZROverlays.confirmation)
                ZROverlays.resolve(false)
            panel.toggleExpanded = null
        }

        function test_typingReachesTheShell_data() {
            return [ { tag: "bash", shell: "/bin/bash" }, { tag: "zsh", shell: "/usr/bin/zsh" } ]
        }

        function test_typingReachesTheShell(data) {
            panel.tabs = PanelPreviews.liveTerminalTabs(data.shell)
            panel.panelModel.newTab()
            tryVerify(() => panel.active !== null)
            const host = panel.hostView
            mouseClick(host)
            verify(host.activeFocus)
            for (const c of "echo $((6*7))zz")
                keyClick(c)
            keyClick(Qt.Key_Return)
            tryVerify(() => host.visibleText().indexOf("42zz") >= 0, 20000)
            panel.panelModel.closeAllNow()
            tryCompare(panel.panelModel, "count", 0, 20000)
        }

        function test_switchingAndClosingTabs() {
            panel.preview = { active: 1, tabs: [
                { id: 1, history: "first tab\r\n", state: "idle" },
                { id: 2, history: "second tab\r\n", state: "running" } ] }
            compare(panel.active.id, 1)
            verify(panel.hostView.visibleText().startsWith("first tab"))
            panel.hostView.select(0, 0, 0, 5)
            compare(panel.hostView.selectedText(), "first")
            waitForRendering(panel)
            mouseDrag(panel.hostView, 1, 4, 40, 0) // a drag selects the cells it passes
            verify(panel.hostView.hasSelection)
            const dragged = panel.hostView.selectedText()
            verify(dragged.length >= 3 && "first tab".startsWith(dragged), dragged)
            waitForRendering(panel)
            mouseClick(findChild(panel, "chip-2"))
            compare(panel.active.id, 2)
            verify(panel.hostView.visibleText().startsWith("second tab"))

            // A running command asks first; "Cancelar" keeps it.
            mouseClick(closeButton(2))
            verify(ZROverlays.confirmation)
            compare(ZROverlays.confirmation.title, "Encerrar o comando em andamento?")
            ZROverlays.resolve(false)
            compare(panel.panelModel.count, 2)
            mouseClick(closeButton(2))
            ZROverlays.resolve(true)
            tryCompare(panel.panelModel, "count", 1)

            // An idle one closes at once; then the empty state shows.
            mouseClick(closeButton(1))
            verify(!ZROverlays.confirmation)
            tryCompare(panel.panelModel, "count", 0)
            verify(findChild(panel, "emptyState").visible)
        }

        function test_chipCloseActionFollowsTheClosingRules() {
            panel.preview = { active: 1, tabs: [
                { id: 1, history: "idle\r\n", state: "idle" },
                { id: 2, history: "busy\r\n", state: "running" } ] }
            const action = tabID => findChild(findChild(panel, "chip-" + tabID), "closeAction")
            compare(action(2).Accessible.name, "Fechar aba")
            compare(action(2).Accessible.role, Accessible.Button)

            // A running command asks first, and "Cancelar" keeps it.
            action(2).Accessible.pressAction()
            verify(ZROverlays.confirmation)
            compare(ZROverlays.confirmation.title, "Encerrar o comando em andamento?")
            ZROverlays.resolve(false)
            compare(panel.panelModel.count, 2)
            action(2).Accessible.pressAction()
            ZROverlays.resolve(true)
            tryCompare(panel.panelModel, "count", 1)
            verify(!findChild(panel, "chip-2"))

            // An idle one closes at once, the active one included.
            compare(panel.active.id, 1)
            action(1).Accessible.pressAction()
            verify(!ZROverlays.confirmation)
            tryCompare(panel.panelModel, "count", 0)
            verify(findChild(panel, "emptyState").visible)
        }

        function test_endedAndRestoredTabsOfferToReopen() {
            panel.preview = { active: 1, tabs: [
                { id: 1, history: "$ exit\r\n", state: "exited", exitStatus: 0 },
                { id: 2, history: "old\r\n", state: "exited", replay: true, hasIntegration: false } ] }
            verify(findChild(panel, "reopenBar").visible)
            verify(!findChild(panel, "integrationNote").visible)
            panel.panelModel.select(2)
            verify(findChild(panel, "reopenBar").visible)
            verify(findChild(panel, "integrationNote").visible)
        }

        function test_menuOffersWhatFits() {
            const titles = () => panel.menuItems().map(item => item.title)
            panel.preview = { active: null, tabs: [] }
            compare(titles(), ["Nova aba"])
            panel.preview = { active: 1, tabs: [ { id: 1, history: "", state: "running" } ] }
            compare(titles(), ["Avisar a IA quando terminar", "Nova aba", "Fechar todas as abas"])
            panel.panelModel.watchActive()
            compare(titles(), ["Nova aba", "Fechar todas as abas"])
            verify(findChild(panel, "chip-1").watchedRunning)
            panel.preview = { active: 1, tabs: [ { id: 1, history: "", state: "idle" } ] }
            compare(titles(), ["Nova aba", "Fechar todas as abas"])
        }

        function test_dividerDragStaysWithinItsBounds() {
            const strip = findChild(divider, "dividerStrip")
            mouseDrag(strip, 4, 100, -60, 0)
            compare(divider.paneWidth, 360)
            mouseDrag(strip, 4, 100, -400, 0)
            compare(divider.paneWidth, 500)
            mouseDrag(strip, 4, 100, 600, 0)
            compare(divider.paneWidth, 200)
            divider.paneWidth = 650 // above the bound when the drag begins
            mouseDrag(strip, 4, 100, 20, 0)
            compare(divider.paneWidth, 480)
            verify(isNaN(divider.start))
        }

        function test_expandButtonOnlyWithTheOwnersAction() {
            panel.preview = { active: null, tabs: [] }
            const expand = findChild(panel, "expandButton")
            verify(!expand.visible)
            let toggled = 0
            panel.toggleExpanded = function() { toggled += 1 }
            verify(expand.visible)
            compare(expand.help, "Expandir o terminal")
            panel.expanded = true
            compare(expand.help, "Voltar ao painel")
            mouseClick(expand)
            compare(toggled, 1)
            panel.expanded = false
        }
    }
}
