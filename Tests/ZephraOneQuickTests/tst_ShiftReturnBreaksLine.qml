import QtQuick
import QtTest
import ZephraServices

Item {
    id: root
    width: 400
    height: 300
    property int submitted: 0

    TextEdit {
        id: field
        width: 300
        height: 100
        focus: true
        Keys.onReturnPressed: (event) => { root.submitted += 1; event.accepted = true }
        ShiftReturnBreaksLine {}
    }
    TextEdit {
        id: other
        y: 120
        width: 300
        height: 100
        Keys.onReturnPressed: (event) => { root.submitted += 1; event.accepted = true }
    }
    ShiftReturnBreaksLine { id: remote; target: other }

    TestCase {
        name: "ShiftReturnBreaksLine"
        when: windowShown

        function init() {
            root.submitted = 0
            field.text = "abc"
            other.text = "xyz"
        }

        function test_shiftReturnBreaksTheLineAndReturnSubmits() {
            field.forceActiveFocus()
            field.cursorPosition = 1
            keyClick(Qt.Key_Return, Qt.ShiftModifier)
            compare(field.text, "a\nbc")
            compare(field.cursorPosition, 2)
            keyClick(Qt.Key_Return, Qt.ShiftModifier | Qt.AltModifier)
            keyClick(Qt.Key_Enter, Qt.ShiftModifier | Qt.KeypadModifier)
            compare(field.text, "a\n\n\nbc")
            compare(root.submitted, 0)
            keyClick(Qt.Key_Return)
            compare(root.submitted, 1)
            compare(field.text, "a\n\n\nbc")
            keyClick(Qt.Key_B)
            compare(field.text, "a\n\n\nbbc")
        }

        function test_theSelectionIsReplaced() {
            field.forceActiveFocus()
            field.select(1, 3)
            keyClick(Qt.Key_Return, Qt.ShiftModifier)
            compare(field.text, "a\n")
            compare(root.submitted, 0)
        }

        function test_aNamedTargetAndAReadOnlyField() {
            other.forceActiveFocus()
            other.cursorPosition = 3
            keyClick(Qt.Key_Return, Qt.ShiftModifier)
            compare(other.text, "xyz\n")
            other.readOnly = true
            keyClick(Qt.Key_Return, Qt.ShiftModifier)
            compare(other.text, "xyz\n")
            compare(root.submitted, 0)
            other.readOnly = false
            compare(remote.target, other)
        }
    }
}
