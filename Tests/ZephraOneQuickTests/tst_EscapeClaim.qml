import QtQuick
import QtTest
import Zephra
import ZephraServices

Item {
    id: root
    width: 200
    height: 200
    property var heard: []

    Item {
        id: focused
        focus: true
        Keys.onEscapePressed: root.heard.push("focused item")
    }
    EscapeClaim { id: first; onTriggered: root.heard.push("first") }
    EscapeClaim { id: second; onTriggered: root.heard.push("second") }

    TestCase {
        name: "EscapeClaim"
        when: windowShown

        function init() {
            root.heard = []
            first.active = false
            second.active = false
            focused.forceActiveFocus()
        }

        function test_theNewestActiveClaimAloneTakesEscape() {
            const steps = [
                [() => {}, "focused item"],
                [() => { first.active = true }, "first"],
                [() => { second.active = true }, "second"],
                [() => { first.active = false; first.active = true }, "first"],
                [() => { first.active = false }, "second"],
                [() => { second.active = false }, "focused item"],
            ]
            for (const [change, expected] of steps) {
                root.heard = []
                change()
                keyClick(Qt.Key_Escape)
                compare(root.heard, [expected])
            }
        }

        function test_otherKeysAndModifiedEscapePassOn() {
            first.active = true
            keyClick(Qt.Key_Escape, Qt.ShiftModifier)
            keyClick(Qt.Key_A)
            compare(root.heard, ["focused item"], "Shift+Escape is not the dispatcher's")
        }
    }
}
