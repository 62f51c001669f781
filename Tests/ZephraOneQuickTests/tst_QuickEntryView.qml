import QtQuick
import QtTest
import Zephra

Item {
    id: root
    width: 720
    height: 300

    property int sends: 0
    property int closes: 0

    Component {
        id: viewComponent
        QuickEntryView {
            id: view
            // The panel's controller keeps the draft.
            onDraftEdited: (text) => view.draft = text
            onSend: root.sends += 1
            onClose: root.closes += 1
        }
    }

    function findField(item) {
        if (item.placeholderText !== undefined)
            return item
        for (let i = 0; i < item.children.length; ++i) {
            const found = findField(item.children[i])
            if (found)
                return found
        }
        return null
    }

    TestCase {
        name: "QuickEntryView"
        when: windowShown

        function init() {
            root.sends = 0
            root.closes = 0
        }

        function make(draft) {
            const view = createTemporaryObject(viewComponent, root, { draft: draft })
            const field = root.findField(view)
            tryVerify(() => field.activeFocus)
            return { view: view, field: field }
        }

        function test_shiftReturnBreaksTheLineInPlaceOfTheSelection() {
            const entry = make("uma pergunta")
            entry.field.select(3, 4)
            keyClick(Qt.Key_Return, Qt.ShiftModifier)
            compare(entry.view.draft, "uma\npergunta")
            compare(entry.field.cursorPosition, 4)
            keyClick(Qt.Key_Enter, Qt.ShiftModifier | Qt.KeypadModifier)
            compare(entry.view.draft, "uma\n\npergunta")
            compare(root.sends, 0)
            compare(root.closes, 0)
        }

        function test_returnSendsAndEscapeCloses() {
            const entry = make("oi")
            keyClick(Qt.Key_Return)
            compare(root.sends, 1)
            keyClick(Qt.Key_Enter, Qt.KeypadModifier)
            compare(root.sends, 2)
            compare(entry.view.draft, "oi")
            keyClick(Qt.Key_Escape)
            compare(root.closes, 1)
        }
    }
}
