import QtQuick
import QtTest
import Zephra
import ZephraServices

// Answer and prompt texts are drawn cheaply and become selectable editors
// under the pointer: selecting, copying and links work as in an editor.
Item {
    id: root
    width: 700
    height: 400

    Component {
        id: markdownComponent
        MarkdownView { width: 600 }
    }
    Component {
        id: bubbleComponent
        UserBubble { width: 600 }
    }
    TextInput { id: pasteTarget }

    TestCase {
        name: "SelectableText"
        when: windowShown

        // Every SelectableText under `item`, in order.
        function texts(item) {
            let found = []
            for (let i = 0; i < item.children.length; ++i) {
                const child = item.children[i]
                if (child.editor !== undefined && child.ink !== undefined)
                    found.push(child)
                else
                    found = found.concat(texts(child))
            }
            return found
        }

        // Brings the pointer onto the text's first line, which makes its editor.
        function hover(line) {
            mouseMove(line, line.leftPadding + 2, line.topPadding + 4)
            verify(line.editor !== null)
            return line.editor
        }

        function clipboardText() {
            pasteTarget.text = ""
            pasteTarget.paste()
            return pasteTarget.text
        }

        function test_aWordIsSelectedAndCopied_data() {
            return [
                { tag: "plain paragraph", component: markdownComponent, props: { text: "um dois três" }, at: 0, format: Text.PlainText },
                { tag: "styled paragraph", component: markdownComponent, props: { text: "um **dois** três" }, at: 0, format: Text.RichText },
                { tag: "list item", component: markdownComponent, props: { text: "- um dois três" }, at: 0, format: Text.PlainText },
                { tag: "second line", component: markdownComponent, props: { text: "# Título\n\num dois três" }, at: 1, format: Text.PlainText },
                { tag: "code block", component: markdownComponent, props: { text: "```sh\num dois três\n```" }, at: 0, format: Text.PlainText },
                { tag: "user bubble", component: bubbleComponent, props: { text: "um dois três" }, at: 0, format: Text.PlainText },
            ]
        }
        function init() {
            mouseMove(root, 690, 390) // away from the texts to come
        }

        function test_aWordIsSelectedAndCopied(data) {
            const view = createTemporaryObject(data.component, root, data.props)
            waitForRendering(view)
            const line = texts(view)[data.at]
            compare(line.textFormat, data.format)
            compare(line.editor, null, "no editor until the pointer comes")

            const middle = hover(line).positionToRectangle(4) // inside "dois"
            mouseMove(line, middle.x + 2, middle.y + middle.height / 2)
            mouseDoubleClickSequence(line.editor, middle.x + 2, middle.y + middle.height / 2)
            compare(line.editor.selectedText, "dois")
            keyClick(Qt.Key_C, Qt.ControlModifier)
            compare(clipboardText(), "dois")

            // The selection keeps its editor when the pointer leaves.
            mouseMove(root, 690, 390)
            verify(line.editor !== null)
            compare(line.editor.selectedText, "dois")

            // Pressing elsewhere ends the selection, and the editor goes.
            mouseClick(root, 690, 390)
            pasteTarget.forceActiveFocus()
            tryCompare(line, "editor", null)
        }

        function test_aDraggedSelectionSpansWords() {
            const view = createTemporaryObject(markdownComponent, root, { text: "um dois três quatro" })
            waitForRendering(view)
            const line = texts(view)[0]
            const from = hover(line).positionToRectangle(3)
            const to = line.editor.positionToRectangle(12)
            mouseDrag(line.editor, from.x + 1, from.y + 4, to.x - from.x, 0)
            compare(line.editor.selectedText, "dois três")
        }

        function test_aLinkShowsItsHandAndGoesThroughTheLinkRule() {
            const view = createTemporaryObject(markdownComponent, root, { text: "veja [o app](vscode://abrir) aqui" })
            waitForRendering(view)
            const line = texts(view)[0]
            compare(line.textFormat, Text.RichText)
            const link = hover(line).positionToRectangle(6) // inside "o app"
            mouseMove(line.editor, link.x + 3, link.y + link.height / 2)
            compare(line.editor.hoveredLink, "vscode://abrir")
            mouseClick(line.editor, link.x + 3, link.y + link.height / 2)
            // Not a web address: the link rule asks first.
            tryVerify(() => ZROverlays.confirmation)
            compare(ZROverlays.confirmation.title, "Abrir este endereço?")
            ZROverlays.resolve(false)
            tryVerify(() => !ZROverlays.confirmation)
        }

        function test_theEditorLiesExactlyOverTheText() {
            const view = createTemporaryObject(markdownComponent, root, { text: "# Título\n\n- um **dois**\n\n> três" })
            waitForRendering(view)
            for (const line of texts(view)) {
                const editor = hover(line)
                // The editor's first glyph sits where the text's does.
                const glyph = editor.positionToRectangle(0)
                compare(Qt.point(glyph.x, glyph.y), Qt.point(line.leftPadding, line.topPadding))
                compare(editor.width, line.width)
                compare(editor.height, line.height)
                compare(editor.font, line.font)
                compare(editor.textFormat === TextEdit.RichText, line.textFormat === Text.RichText)
                compare(line.color, Qt.rgba(0, 0, 0, 0), "the text hides under its editor")
            }
            mouseMove(root, 690, 390)
            for (const line of texts(view))
                compare(line.editor, null)
        }
    }
}
