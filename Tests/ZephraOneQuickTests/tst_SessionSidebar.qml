import QtQuick
import QtTest
import Zephra
import ZephraServices

Item {
    id: root
    width: 300
    height: 820

    SessionSidebar { id: sidebar; anchors.fill: parent }

    QtObject {
        id: actions
        property bool isRunning: false
        property int shown: 0
        function showCheckpoints() { shown += 1 }
    }

    function findAll(item, name, found) {
        if (!item)
            return found
        if (item.objectName === name)
            found.push(item)
        for (let i = 0; i < item.children.length; ++i)
            findAll(item.children[i], name, found)
        return found
    }
    function find(name) { return findAll(sidebar, name, [])[0] }
    function row(title) {
        const rows = findAll(sidebar, "sessionRow", [])
        for (let i = 0; i < rows.length; ++i) {
            if (rows[i].title === title)
                return rows[i]
        }
        return null
    }

    readonly property string app: "/home/ana/app"
    function preview(extra) {
        const base = {
            now: 787665600, project: app, currentSessionID: "s1",
            groups: [
                { project: app, isCurrent: true, branch: "main", sessions: [
                    { id: "s1", title: "Primeira", modified: 787665000 },
                    { id: "s2", title: "Segunda", modified: 787660000 },
                    { id: "s3", title: "Terceira", modified: 787600000 } ],
                  archived: [ { id: "a1", title: "Velha", modified: 780000000 } ] } ],
            sections: []
        }
        for (const key in extra)
            base[key] = extra[key]
        return base
    }

    TestCase {
        name: "SessionSidebar"
        when: windowShown

        function init() {
            sidebar.preview = preview({})
            sidebar.sessionActions = null
            sidebar.toolsOpen = true
            ZROverlays.closeMenu()
            while (ZROverlays.confirmation)
                ZROverlays.resolve(false)
            waitForRendering(sidebar)
        }

        function test_ctrlClickSelectsAndAPlainClickOrEscapeClears() {
            const bar = find("selectionBar")
            verify(!bar.visible)
            mouseClick(row("Segunda"), 60, 8, Qt.LeftButton, Qt.ControlModifier)
            mouseClick(row("Terceira"), 60, 8, Qt.LeftButton, Qt.ControlModifier)
            verify(bar.visible)
            compare(find("selectionCount").text, "2 selecionadas")
            verify(row("Segunda").selected)
            mouseClick(row("Terceira"), 60, 8, Qt.LeftButton, Qt.ControlModifier)
            compare(find("selectionCount").text, "1 selecionada")
            sidebar.forceActiveFocus()
            keyClick(Qt.Key_Escape)
            verify(!bar.visible)
            mouseClick(row("Segunda"), 60, 8, Qt.LeftButton, Qt.ControlModifier)
            mouseClick(row("Primeira"), 60, 8, Qt.LeftButton, Qt.ShiftModifier)
            verify(!bar.visible, "Shift-click is a plain click")
        }

        function test_deleteFromTheBarAsksFirst() {
            mouseClick(row("Segunda"), 60, 8, Qt.LeftButton, Qt.ControlModifier)
            mouseClick(find("deleteSelection"))
            verify(ZROverlays.confirmation)
            compare(ZROverlays.confirmation.title, "Apagar 1 sessão?")
            compare(sidebar.ui.deletingCount, 0)
            ZROverlays.resolve(false)
            compare(sidebar.ui.selectedCount, 1, "declining keeps the selection")
        }

        function test_searchFieldWritesTheQueryAndClears() {
            const input = find("searchInput")
            mouseClick(input)
            keyClick(Qt.Key_A)
            keyClick(Qt.Key_Space)
            compare(sidebar.sidebarModel.query, "a ")
            const clear = find("clearSearch")
            verify(clear.visible)
            mouseClick(clear)
            compare(sidebar.sidebarModel.query, "")
            verify(!clear.visible)
        }

        function test_toolsBlockFoldsAndCheckpointsNeedAnIdleSession() {
            const checkpoints = find("checkpointsTool")
            verify(!checkpoints.enabled, "no session pane")
            sidebar.sessionActions = actions
            actions.isRunning = true
            verify(!checkpoints.enabled, "a turn runs")
            actions.isRunning = false
            verify(checkpoints.enabled)
            mouseClick(checkpoints)
            compare(actions.shown, 1)
            mouseClick(find("toolsHeader"))
            verify(!checkpoints.visible)
            tryCompare(find("toolsChevron"), "rotation", -90)
            compare(find("toolsHeader").Accessible.name, "Mostrar ferramentas")
        }

        function test_densityAndArchivedRows() {
            const regular = row("Segunda").height
            mouseClick(find("densityButton"))
            verify(sidebar.sidebarModel.compact)
            waitForRendering(sidebar)
            compare(row("Segunda").height, regular - 5)
            compare(find("densityButton").Accessible.name, "Lista confortável")
            sidebar.sidebarModel.compact = false

            verify(!row("Velha"))
            const footers = findAll(sidebar, "footerText", [])
            const archived = footers.filter(f => f.text === "Arquivadas (1)")[0]
            mouseClick(archived)
            waitForRendering(sidebar)
            verify(row("Velha"))
            compare(row("Velha").opacity, 0.6)
        }

        function test_secondaryClickOpensTheRowMenuAndRenameOpensTheDialog() {
            mouseClick(row("Segunda"), 60, 8, Qt.RightButton)
            verify(ZROverlays.menu)
            const items = ZROverlays.menu.items
            compare(items[0].title, "Abrir em")
            const rename = items.findIndex(i => i.title === "Renomear…")
            ZROverlays.chooseMenuItem(ZROverlays.menu.id, rename, -1)
            verify(sidebar.ui.renamingOpen)
            tryVerify(() => findAll(root.Window.window.contentItem, "sidebarDialog", []).some(d => d.visible))
            const dialog = findAll(root.Window.window.contentItem, "sidebarDialog", []).filter(d => d.visible)[0]
            compare(dialog.text, "Segunda")
            keyClick(Qt.Key_X)
            compare(sidebar.ui.newTitle, "x")
            keyClick(Qt.Key_Escape)
            verify(!dialog.visible)
            verify(!sidebar.ui.renamingOpen)
        }

        function test_newSectionButtonOpensTheNamingDialog() {
            mouseClick(find("newSectionButton"))
            compare(sidebar.ui.naming, "newSection")
            const dialogs = findAll(root.Window.window.contentItem, "sidebarDialog", []).filter(d => d.visible)
            compare(dialogs.length, 1)
            compare(dialogs[0].title, "Nova seção")
            compare(dialogs[0].actionTitle, "Criar")
            mouseClick(findAll(dialogs[0], "dialogCancel", [])[0])
            compare(sidebar.ui.naming, "")
        }
    }
}
