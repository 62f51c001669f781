import QtQuick
import QtTest
import Zephra
import ZephraServices

Item {
    id: root
    width: 600
    height: 900

    QtObject {
        id: checkpoints
        property var rows: [
            { id: 2, title: "Corrija o teste", created: 0, fileCount: 2, canRestoreFiles: true, canRestoreConversation: false },
            { id: 1, title: "Olá", created: 0, fileCount: 0, canRestoreFiles: false, canRestoreConversation: false },
        ]
        property var selected: null
        property var preview: null
        property bool isBusy: false
        property var calls: []
        function load() { calls.push("load") }
        function select(id) {
            calls.push("select " + id)
            selected = id === null ? null : rows.find(row => row.id === id)
            preview = id === null ? null : { restored: ["a.c"], deleted: [], modifiedSince: [] }
        }
        function rewind(conversation) { calls.push("rewind " + conversation) }
    }

    Component {
        id: sheetComponent
        CheckpointsSheet { model: checkpoints }
    }

    TestCase {
        name: "CheckpointsSheet"
        when: windowShown

        function test_chooseRestoreAfterConfirming() {
            checkpoints.calls = []
            checkpoints.selected = null
            const sheet = createTemporaryObject(sheetComponent, root)
            compare(checkpoints.calls, ["load"])
            sheet.choose(2)
            sheet.choose(2) // the chosen row again: none chosen
            compare(checkpoints.calls, ["load", "select 2", "select null"])
            sheet.choose(2)
            const filesAndConversation = findChild(sheet, "filesAndConversation")
            verify(!filesAndConversation.enabled) // this point keeps only files
            mouseClick(findChild(sheet, "filesOnly"))
            verify(ZROverlays.confirmation !== undefined && ZROverlays.confirmation !== null)
            ZROverlays.resolve(false)
            compare(checkpoints.calls[checkpoints.calls.length - 1], "select 2")
            mouseClick(findChild(sheet, "filesOnly"))
            ZROverlays.resolve(true)
            compare(checkpoints.calls[checkpoints.calls.length - 1], "rewind false")
        }
    }
}
