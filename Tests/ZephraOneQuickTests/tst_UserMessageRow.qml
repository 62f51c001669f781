import QtQuick
import QtTest
import Zephra

Item {
    id: root
    width: 700
    height: 400

    Component {
        id: rowComponent
        TranscriptRow { width: 600 }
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
            const row = createTemporaryObject(rowComponent, root, {
                row: { id: "u1", kind: "user", text: data.text, attachments: data.attachments, accessibilityLabel: "Você: " + data.text }
            })
            tryVerify(() => row.item)
            const shown = tiles(row.item).filter(tile => tile.visible)
            compare(shown.length, data.tiles)
            compare(shown.map(tile => tile.path), data.attachments)
            for (const tile of shown)
                verify(!tile.removable, "a sent attachment cannot be taken off")
            compare(findChild(row.item, "userBubble").visible, data.bubble)
            if (data.tiles > 0) {
                const tileRow = findChild(row.item, "userAttachments")
                compare(tileRow.x + tileRow.width, row.item.width, "tiles sit at the trailing edge")
            }
            compare(row.Accessible.name, "Você: " + data.text)
        }
    }
}
