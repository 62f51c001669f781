import QtQuick
import QtTest
import Zephra

Item {
    id: root
    width: 700
    height: 400

    // Through the transcript's own list, as the app draws a sent message.
    Component {
        id: transcriptComponent
        TranscriptView { anchors.fill: parent }
    }

    TestCase {
        name: "UserMessageRow"
        when: windowShown

        function tiles(item) {
            let found = []
            for (let i = 0; i < item.children.length; ++i) {
                const child = item.children[i]
                if (child.path !== undefined && child.removable !== undefined)
                    found.push(child)
                found = found.concat(tiles(child))
            }
            return found
        }
        function test_attachmentsAsTilesAndTheTextAsTheBubble_data() {
            return [
                { tag: "text only", text: "Oi", attachments: [], tiles: 0, bubble: true },
                { tag: "both", text: "Compare", attachments: ["/a/tela.png", "/b/notas.md"], tiles: 2, bubble: true },
                { tag: "attachments only", text: "", attachments: ["/a/projeto"], tiles: 1, bubble: false },
            ]
        }
        function test_attachmentsAsTilesAndTheTextAsTheBubble(data) {
            const sent = { id: "u1", kind: "user", text: data.text, attachments: data.attachments, accessibilityLabel: "Você: " + data.text }
            const view = createTemporaryObject(transcriptComponent, root, { session: { rows: [sent], isRunning: false, modelName: "" } })
            tryVerify(() => view.itemAtIndex(0) !== null)
            const row = view.itemAtIndex(0)
            let message = null
            for (let i = 0; i < row.children.length; ++i) {
                if (row.children[i].attachments !== undefined)
                    message = row.children[i]
            }
            verify(message, "the row draws a sent message")
            const shown = tiles(message).filter(tile => tile.visible)
            compare(shown.length, data.tiles)
            compare(shown.map(tile => tile.path), data.attachments)
            for (const tile of shown)
                verify(!tile.removable, "a sent attachment cannot be taken off")
            compare(findChild(message, "userBubble").visible, data.bubble)
            if (data.tiles > 0) {
                const tileRow = findChild(message, "userAttachments")
                compare(tileRow.x + tileRow.width, message.width, "tiles sit at the trailing edge")
            }
            compare(row.Accessible.name, "Você: " + data.text)
        }
    }
}
