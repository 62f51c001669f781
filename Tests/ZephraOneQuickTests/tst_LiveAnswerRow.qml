import QtQuick
import QtTest
import Zephra
import ZephraServices

// An answer row whose data carries a live answer draws the live answer's
// blocks and reads its label from it, not from the row's text.
Item {
    id: root
    width: 700
    height: 400

    MarkdownBlockModel {
        id: liveBlocks
        streaming: true
    }
    QtObject {
        id: live
        property var blocks: liveBlocks
        property string accessibilityLabel: "Assistente, ainda escrevendo: # Título"
    }
    // Through the transcript's own list, as the app draws an answer.
    Component {
        id: transcriptComponent
        TranscriptView { anchors.fill: parent }
    }

    TestCase {
        name: "LiveAnswerRow"
        when: windowShown

        // Every text drawn under `item`.
        function texts(item) {
            let result = []
            for (let i = 0; i < item.children.length; ++i) {
                const child = item.children[i]
                if (child.visible && typeof child.text === "string" && child.text !== "")
                    result.push(child.text)
                result = result.concat(texts(child))
            }
            return result
        }
        function shows(item, words) {
            return texts(item).some(text => text.indexOf(words) >= 0)
        }
        // The list's item of its only row, once made.
        function onlyRow(data) {
            const view = createTemporaryObject(transcriptComponent, root,
                { session: { rows: [data], isRunning: !!data.isStreaming, modelName: "" } })
            tryVerify(() => view.itemAtIndex(0) !== null)
            return view.itemAtIndex(0)
        }

        function test_drawsTheLiveBlocksAndReadsTheLiveLabel() {
            liveBlocks.text = "# Título"
            const row = onlyRow({ id: "a1", kind: "assistant", isStreaming: true, live: live })
            tryVerify(() => shows(row, "Título"))
            compare(row.Accessible.name, "Assistente, ainda escrevendo: # Título")

            // The live answer grows; the row's data stays as it was.
            liveBlocks.text = "# Título\n\nmais **texto**"
            tryVerify(() => shows(row, "mais"))
            live.accessibilityLabel = "Assistente: # Título\n\nmais **texto**"
            compare(row.Accessible.name, "Assistente: # Título\n\nmais **texto**")
        }

        function test_withoutALiveAnswerTheRowsTextIsDrawn() {
            const row = onlyRow({ id: "a2", kind: "assistant", isStreaming: false, text: "só **texto**", accessibilityLabel: "Assistente: só **texto**" })
            tryVerify(() => shows(row, "só"))
            compare(row.Accessible.name, "Assistente: só **texto**")
        }
    }
}
