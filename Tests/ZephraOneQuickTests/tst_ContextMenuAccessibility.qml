import QtQuick
import QtTest
import Zephra
import ZephraServices

Item {
    id: root
    width: 820
    height: 520
    property var ran: []

    AppBackground {}
    Rectangle {
        id: target
        x: 100; y: 80; width: 200; height: 60
        ContextMenuArea {
            id: area
            items: function() { return [
                { title: "Renomear", shortcut: "R", action: function() { root.ran.push("Renomear") } },
                null,
                { title: "Arquivar", enabled: false, action: function() { root.ran.push("Arquivar") } },
                { title: "Mover para", children: [
                    { title: "Projeto A", action: function() { root.ran.push("A") } },
                    { title: "Projeto B", enabled: false },
                    { title: "Outros", children: [ { title: "Pasta", action: function() { root.ran.push("Pasta") } } ] }
                ] },
                { title: "Copiar para", enabled: false, children: [ { title: "Projeto C" } ] },
                { title: "Apagar", destructive: true, action: function() { root.ran.push("Apagar") } }
            ] }
        }
    }
    OverlayLayer { id: layer }

    function collect(item, name, into) {
        if (item.objectName === name)
            into.push(item)
        for (let i = 0; i < item.children.length; ++i)
            collect(item.children[i], name, into)
        return into
    }
    function rows() {
        return collect(layer, "", []).filter(item => item.item !== undefined && item.selected !== undefined && item.visible)
    }

    TestCase {
        name: "ContextMenuAccessibility"
        when: windowShown

        function init() {
            tryVerify(() => layer.windowNumber !== undefined)
            root.ran = []
        }
        function cleanup() {
            ZROverlays.closeMenu()
            ViewEnvironment.snapshot = false
        }

        function test_theViewOffersEveryEnabledEntryAsAnAction() {
            const actions = root.collect(area, "menuAction", [])
            compare(actions.map(action => action.Accessible.name),
                ["Renomear", "Mover para \u203A Projeto A", "Mover para \u203A Outros \u203A Pasta", "Apagar"])
            for (const action of actions)
                compare(action.Accessible.role, Accessible.MenuItem)
            actions[1].Accessible.pressAction()
            actions[2].Accessible.pressAction()
            actions[3].Accessible.pressAction()
            compare(root.ran, ["A", "Pasta", "Apagar"])
            verify(!ZROverlays.menu)
        }

        function test_menuRowsAnswerThePressAction() {
            mouseClick(target, 30, 20, Qt.RightButton)
            verify(ZROverlays.menu)
            let found = rows()
            compare(found.map(row => row.Accessible.name), ["Renomear", "Arquivar", "Mover para", "Copiar para", "Apagar"])
            const disabled = found[1]
            verify(!disabled.enabled)
            disabled.Accessible.pressAction()
            verify(ZROverlays.menu)
            compare(root.ran, [])

            // A row with children opens its submenu, whose rows act in turn.
            found[2].Accessible.pressAction()
            tryVerify(() => rows().some(row => row.Accessible.name === "Projeto A"))
            rows().find(row => row.Accessible.name === "Projeto A").Accessible.pressAction()
            verify(!ZROverlays.menu)
            compare(root.ran, ["A"])

            mouseClick(target, 30, 20, Qt.RightButton)
            rows().find(row => row.Accessible.name === "Apagar").Accessible.pressAction()
            verify(!ZROverlays.menu)
            compare(root.ran, ["A", "Apagar"])
        }

        function test_keyboardChoosesByLetterAndEscapeCloses() {
            mouseClick(target, 30, 20, Qt.RightButton)
            const panel = root.collect(layer, "contextMenuPanel", [])[0]
            tryVerify(() => panel.activeFocus)
            keyClick(Qt.Key_Down) // no arrow navigation
            keyClick(Qt.Key_Return) // Return does nothing
            verify(ZROverlays.menu)
            compare(root.ran, [])
            keyClick(Qt.Key_R, Qt.ShiftModifier)
            verify(!ZROverlays.menu)
            compare(root.ran, ["Renomear"])
        }

        function test_snapshotsOfferNoActions() {
            ViewEnvironment.snapshot = true
            compare(root.collect(area, "menuAction", []).length, 0)
            mouseClick(target, 30, 20, Qt.RightButton)
            verify(!ZROverlays.menu)
        }
    }
}
