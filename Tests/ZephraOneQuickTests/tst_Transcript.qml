import QtQuick
import QtTest
import Zephra

Item {
    id: root
    width: 700
    height: 400

    Component {
        id: markdownComponent
        MarkdownView { width: 600 }
    }
    Component {
        id: toolComponent
        ToolCallRow { width: 600 }
    }
    ListModel { id: rowsModel }
    // Rows that tell the view of their last row themselves, as the session's
    // rows model does; the test keeps the values as that model would.
    ListModel {
        id: followingRows
        property string lastKind: ""
        property int lastTextLength: 0
        property string lastAnswer: ""
    }
    Component {
        id: sessionComponent
        QtObject {
            property var rows
            property bool isRunning: true
            property string modelName: ""
        }
    }
    Component {
        id: transcriptComponent
        TranscriptView { anchors.fill: parent }
    }

    TestCase {
        name: "Transcript"
        when: windowShown

        function kinds(view) {
            const result = []
            for (const block of view.blocks) {
                if (block.kind === "code")
                    result.push("code")
                else
                    for (const line of block.lines)
                        result.push(line.kind)
            }
            return result
        }

        function test_markdownRowsOfEveryKind() {
            const view = createTemporaryObject(markdownComponent, root, {
                text: "# Título\npara **um**\n- item\n  1. sub\n| a | b |\n|---|---|\n| 1 | 2 |\n\n```sh\nls\n```\nveja [docs](https://x.test)"
            })
            compare(kinds(view), ["heading", "paragraph", "bullet", "numbered", "table", "code", "paragraph"])
            const link = view.blocks[2].lines[0].html
            compare(link, "veja <a href=\"https://x.test\">docs</a>")
            verify(view.styled(link).indexOf("<a style=\"color:") >= 0)
            verify(view.height > 100)
        }

        // The drawn lines of a Markdown view, in order.
        function drawnLines(item) {
            let result = []
            for (let i = 0; i < item.children.length; ++i) {
                const child = item.children[i]
                if (child.line !== undefined)
                    result.push(child)
                else
                    result = result.concat(drawnLines(child))
            }
            return result
        }

        function test_aGrowingAnswerRedrawsOnlyItsTail() {
            const view = createTemporaryObject(markdownComponent, root, { streaming: true, text: "um **dois**\n\ntrês" })
            let lines = drawnLines(view)
            compare(lines.length, 2)
            const [first, tail] = lines

            // A word more: the tail's line changes in place, the first stays.
            view.text += " quatro"
            lines = drawnLines(view)
            compare(lines.length, 2)
            verify(lines[0] === first)
            verify(lines[1] === tail)
            compare(tail.line.html, "três quatro")

            // A new block and a list item: added after the lines that stay.
            view.text += "\n- cinco\n\n```sh\nls"
            lines = drawnLines(view)
            compare(lines.length, 3)
            verify(lines[0] === first && lines[1] === tail)
            compare(lines[2].line.kind, "bullet")
            compare(kinds(view), ["paragraph", "paragraph", "bullet", "code"])
            verify(!view.canRun(view.blocks[1]))

            // Finished: the same blocks, the fence closed, nothing redrawn.
            view.text += "\n```"
            view.streaming = false
            verify(drawnLines(view)[0] === first)
            verify(view.canRun(view.blocks[1]) === false) // no terminal
            compare(view.blocks[1].isComplete, true)

            // Another text starts over.
            view.text = "outro"
            lines = drawnLines(view)
            compare(lines.length, 1)
            compare(lines[0].line.html, "outro")
            compare(kinds(view), ["paragraph"])
        }

        function test_runInTerminalOnlyForFinishedShellBlocks_data() {
            return [
                { tag: "closed sh", text: "```sh\nls\n```", streaming: false, terminal: true, runs: true },
                { tag: "no terminal", text: "```sh\nls\n```", streaming: false, terminal: false, runs: false },
                { tag: "open fence", text: "```bash\nls", streaming: false, terminal: true, runs: false },
                { tag: "still streaming", text: "```bash\nls\n```", streaming: true, terminal: true, runs: false },
                { tag: "python", text: "```python\nprint(1)\n```", streaming: false, terminal: true, runs: false },
            ]
        }
        function test_runInTerminalOnlyForFinishedShellBlocks(data) {
            const view = createTemporaryObject(markdownComponent, root, {
                text: data.text, streaming: data.streaming, terminalSession: data.terminal ? { hasTerminal: true } : null
            })
            compare(view.canRun(view.blocks[0]), data.runs)
        }

        function test_toolRowExpandsToItsDiff() {
            const diff = []
            for (let i = 0; i < 81; ++i)
                diff.push({ kind: i % 2 ? "added" : "removed", text: "line " + i })
            const row = createTemporaryObject(toolComponent, root, {
                call: { name: "Edit", summary: "a.c", status: "succeeded", change: { change: "edit", path: "a.c", diff: diff } }
            })
            verify(!row.expanded) // 81 lines start closed
            verify(!findChild(row, "detail").visible)
            mouseClick(findChild(row, "summaryLine"))
            verify(row.expanded)
            const list = findChild(row, "diffList")
            verify(list !== null)
            compare(list.count, 81)
            verify(list.height <= 260)

            const small = createTemporaryObject(toolComponent, root, {
                call: { name: "Edit", summary: "a.c", status: "succeeded", change: { change: "edit", path: "a.c", diff: diff.slice(0, 80) } }
            })
            verify(small.expanded)
            const plain = createTemporaryObject(toolComponent, root, { call: { name: "Read", summary: "a.c", status: "running" } })
            mouseClick(findChild(plain, "summaryLine"))
            verify(!plain.expanded) // nothing to show
        }

        function test_nextStepsShowOnceTheRunEnds_data() {
            return [{ tag: "rows read directly", rows: rowsModel }, { tag: "rows that tell their last row", rows: followingRows }]
        }
        function test_nextStepsShowOnceTheRunEnds(data) {
            const rows = data.rows
            rows.clear()
            const tells = rows === followingRows
            const setLast = (kind, text) => {
                rows.set(rows.count - 1, { id: "r" + rows.count, kind: kind, text: text, isStreaming: false })
                if (tells) {
                    rows.lastKind = kind
                    rows.lastTextLength = text.length
                    rows.lastAnswer = kind === "assistant" ? text : ""
                }
            }
            rows.append({ id: "u", kind: "user", text: "Corrija", isStreaming: false })
            rows.append({ id: "a", kind: "assistant", text: "", isStreaming: true })
            setLast("assistant", "Feito.\n<next-steps>Rodar testes|Abrir PR</next-steps>")
            const session = createTemporaryObject(sessionComponent, root, { rows: rows })
            const view = createTemporaryObject(transcriptComponent, root, { session: session })
            compare(view.nextSteps, [], "hidden while the run goes on")

            session.isRunning = false
            compare(view.nextSteps, ["Rodar testes", "Abrir PR"])
            // Another answer of the same length in its place (a loaded history).
            setLast("assistant", "Feito.\n<next-steps>Rodar lintes|Abrir PR</next-steps>")
            compare(view.nextSteps, ["Rodar lintes", "Abrir PR"])
            setLast("user", "Outra coisa")
            compare(view.nextSteps, [])
        }

        function test_followsTheBottomWhileStreamingUnlessScrolledUp_data() {
            return [{ tag: "rows read directly", rows: rowsModel }, { tag: "rows that tell their last row", rows: followingRows }]
        }
        function test_followsTheBottomWhileStreamingUnlessScrolledUp(data) {
            const rows = data.rows
            const tells = rows === followingRows
            const append = (row) => {
                rows.append(row)
                if (tells) {
                    rows.lastKind = row.kind
                    rows.lastTextLength = row.text.length
                }
            }
            rows.clear()
            for (let i = 0; i < 40; ++i)
                append({ id: "u" + i, kind: "user", text: "Mensagem " + i, isStreaming: false })
            const view = createTemporaryObject(transcriptComponent, root, { session: { rows: rows, isRunning: true, modelName: "" } })
            const atEnd = () => Math.abs(view.contentY + view.height - (view.originY + view.contentHeight)) < 2
            append({ id: "a", kind: "assistant", text: "Começo", isStreaming: true })
            tryVerify(atEnd)
            verify(view.following)

            // The answer grows: the view stays at the end.
            let text = "Começo"
            const grow = () => {
                text += "\n\nmais uma linha"
                rows.setProperty(rows.count - 1, "text", text)
                if (tells)
                    rows.lastTextLength = text.length
            }
            grow()
            grow()
            tryVerify(atEnd)

            // The user scrolls up: growth no longer moves the view.
            view.contentY = view.contentY - 300
            verify(!view.following)
            const kept = view.contentY
            grow()
            waitForRendering(view)
            compare(view.contentY, kept)

            // Back at the end, it follows again.
            view.positionViewAtEnd()
            verify(view.following)
            grow()
            tryVerify(atEnd)
        }

        // The items under `item` that have the property `name`, in order.
        function itemsWith(item, name) {
            let result = []
            for (let i = 0; i < item.children.length; ++i) {
                const child = item.children[i]
                if (child[name] !== undefined)
                    result.push(child)
                result = result.concat(itemsWith(child, name))
            }
            return result
        }

        // Rows of one kind, their state changed on the first; a row scrolled
        // out and taken again for another row of its kind shows it as new.
        function test_aReusedRowStartsAsNew_data() {
            const call = i => ({ name: "Bash", summary: "ls " + i, status: "succeeded", output: "saída " + i })
            return [
                { tag: "tool call opened", has: "opensAtFirst", row: i => Object.assign({ kind: "toolCall" }, call(i)),
                  change: row => { mouseClick(findChild(row, "summaryLine")); verify(row.expanded) }, isNew: row => !row.expanded },
                { tag: "thought shown", has: "thought", row: i => ({ kind: "thinking", text: "pensando " + i, startedAt: 0, endedAt: 3 }),
                  change: row => { row.open = true }, isNew: row => !row.open },
                { tag: "steps opened", has: "group",
                  row: i => ({ kind: "steps", title: "Passos " + i, steps: [{ call: call(i), followUps: [] }], thoughts: [] }),
                  change: row => { row.expanded = true }, isNew: row => !row.expanded },
                { tag: "text selected", has: "editor", row: i => ({ kind: "user", text: "Mensagem número " + i }),
                  change: text => {
                      mouseMove(text, 4, 4)
                      text.editor.selectAll()
                      text.editor.forceActiveFocus()
                      mouseMove(root, root.width - 1, 1) // off every row
                      verify(text.editor !== null)
                  },
                  isNew: text => text.editor === null },
                { tag: "code copied", has: "copied", row: i => ({ kind: "assistant", text: "```sh\nls " + i + "\n```" }),
                  change: button => { button.copy(); verify(button.copied) }, isNew: button => !button.copied },
            ]
        }
        function test_aReusedRowStartsAsNew(data) {
            const rows = []
            for (let i = 0; i < 60; ++i)
                rows.push(Object.assign({ id: "r" + i, isStreaming: false }, data.row(i)))
            const view = createTemporaryObject(transcriptComponent, root, {
                session: { rows: rows, isRunning: false, modelName: "" }, cacheBuffer: 0
            })
            const first = view.itemAtIndex(1) // not the current row, which the list keeps
            const target = itemsWith(first, data.has)[0]
            verify(target !== undefined)
            data.change(target)

            // Scrolled as a wheel does, a little at a time, until the row
            // shows another.
            while (!view.atYEnd && first.index === 1)
                view.contentY = Math.min(view.contentY + 50, view.originY + view.contentHeight - view.height)
            verify(first.index > 1, "the row was taken again for another")
            verify(view.itemAtIndex(first.index) === first)
            compare(itemsWith(first, data.has)[0], target)
            verify(data.isNew(target))
            compare(first.opacity, 1)
        }
    }
}
