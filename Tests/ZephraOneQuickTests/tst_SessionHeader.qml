import QtQuick
import QtTest
import Zephra

Item {
    id: root
    width: 900
    height: 200

    QtObject {
        id: stub
        property var todos: [{ content: "Ler", status: "completed", activeForm: "Lendo" }]
        property int creditsCharged: 0
    }

    Component {
        id: headerComponent
        SessionHeader { width: root.width; session: stub; title: "Corrigir o teste" }
    }

    TestCase {
        name: "SessionHeader"
        when: windowShown

        function titleOf(header) {
            for (let i = 0; i < header.children.length; ++i) {
                const child = header.children[i]
                if (child.text === header.title && child.Accessible.role === Accessible.Heading)
                    return child
            }
            return null
        }

        // Where the title starts: clear of a detached window's buttons, or of
        // what the main window keeps for its title-bar controls.
        function test_theTitleKeepsClearOfTheTitleBar_data() {
            return [
                { tag: "detached window", detached: true, leading: 0, trailing: 72, x: 63 },
                { tag: "main window, sidebar hidden", detached: false, leading: 200, trailing: 72, x: 200 },
                { tag: "main window, sidebar shown", detached: false, leading: 0, trailing: 72, x: 4 },
                { tag: "detached ignores the sidebar's inset", detached: true, leading: 200, trailing: 90, x: 81 },
            ]
        }
        function test_theTitleKeepsClearOfTheTitleBar(data) {
            const header = createTemporaryObject(headerComponent, root, {
                detached: data.detached, titleBarLeading: data.leading,
                chrome: { buttonsMidY: 20, buttonsTrailing: data.trailing } })
            compare(titleOf(header).x, data.x)
        }

        function test_theRowIsCentredOnTheWindowButtons_data() {
            return [
                { tag: "buttons high up", midY: 10, height: 26 },
                { tag: "buttons at 16", midY: 16, height: 32 },
                { tag: "default chrome", midY: 20, height: 40 },
            ]
        }
        function test_theRowIsCentredOnTheWindowButtons(data) {
            const header = createTemporaryObject(headerComponent, root, { chrome: { buttonsMidY: data.midY, buttonsTrailing: 72 } })
            compare(header.implicitHeight, data.height)
        }

        // The pills and toggles end where the window's own title-bar content
        // (the menu row) begins.
        function test_thePillsEndBeforeTheMenuRow() {
            const header = createTemporaryObject(headerComponent, root, { trailingInset: 280, panes: { terminal: false } })
            const pills = findChild(header, "headerPills")
            compare(pills.x + pills.width, header.width - 280)
            verify(titleOf(header).x + titleOf(header).width <= pills.x)
        }

        function test_aLiveHeaderMovesTheWindow() {
            const header = createTemporaryObject(headerComponent, root)
            const drag = findChild(header, "headerDragArea")
            verify(drag.visible)
            compare(drag.width, header.width)
            compare(drag.height, header.height)
        }
    }
}
