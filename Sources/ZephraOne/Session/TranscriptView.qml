import QtQuick
import Qt.labs.qmlmodels
import Zephra
import ZephraServices

// The session's conversation: one row per transcript row, built lazily,
// following the newest content while the user stays at the bottom; the
// suggested next steps under a finished answer and the live activity line
// at its foot.
ListView {
    id: list
    // The session: `rows` (a list model whose role "rowData" or "row", at
    // Qt.UserRole + 2, holds the row data,
    // a list model with the row's fields as roles, or an array of row data), `isRunning`, `pendingApproval`, `activity`,
    // `modelName`, `submit(text)`; optional `runInTerminal(command)` with
    // `hasTerminal`.
    property var session: null
    readonly property var rows: session && session.rows ? session.rows : []
    readonly property bool isRunning: !!(session && session.isRunning)
    readonly property string modelLabel: Transcript.modelLabel(session && session.modelName ? session.modelName : "")
    readonly property var terminalSession: session && session.hasTerminal ? session : null
    // The session's rows tell the view what it follows of the last row as
    // small values (its kind, its text's length), so a growing answer is not
    // copied out whole on every change; an array or a QML ListModel of rows
    // (fixtures, tests) is read directly.
    readonly property bool rowsFollowLast: !!rows && rows.lastKind !== undefined
    property var lastRow: null
    readonly property string lastKind: rowsFollowLast ? rows.lastKind : lastRow ? lastRow.kind || "" : ""
    readonly property int lastTextLength: rowsFollowLast ? rows.lastTextLength
        : lastRow && (lastKind === "user" || lastKind === "assistant" || lastKind === "notice")
          ? (lastRow.text || "").length : 0
    // Changes when a row comes or goes and while the last text grows; not
    // while a thought grows or a tool call changes.
    readonly property string scrollKey: count === 0 ? "0" : count + ":" + lastTextLength
    // Read once the run ends: hidden while it runs, and the answer is whole.
    readonly property var nextSteps: !isRunning && lastKind === "assistant"
        ? Transcript.nextSteps(rowsFollowLast ? rows.lastAnswer : lastRow.text || "").steps : []
    readonly property var activity: isRunning && session && !session.pendingApproval ? session.activity : null
    // The clock of the activity line's elapsed time; the current time unless set.
    property var now: undefined
    readonly property real columnWidth: Math.min(780, width - 8)

    // The role that holds a row's data in the session's list model.
    readonly property int rowRole: Qt.UserRole + 2

    function rowAt(index) {
        if (index < 0)
            return null
        if (Array.isArray(rows))
            return rows[index]
        if (typeof rows.get === "function") // a QML ListModel with the row's fields as roles
            return rows.get(index)
        return rows.data(rows.index(index, 0), rowRole)
    }
    function refreshLast() { lastRow = !rowsFollowLast && count > 0 ? rowAt(count - 1) : null }

    model: rows
    spacing: 16
    clip: true
    interactive: !ZR.snapshot
    boundsBehavior: Flickable.StopAtBounds
    // A small margin made ahead between frames: a wheel step finds its rows
    // ready, while a drag across the transcript, which lands beyond any
    // margin, does not pay for building rows it skips over.
    cacheBuffer: 320
    onCountChanged: refreshLast()
    onRowsChanged: refreshLast()

    Connections {
        target: Array.isArray(list.rows) || list.rowsFollowLast ? null : list.rows
        ignoreUnknownSignals: true
        function onDataChanged(topLeft, bottomRight) {
            if (bottomRight.row >= list.count - 1)
                list.refreshLast()
        }
        function onModelReset() { list.refreshLast() }
    }

    FollowBottom {
        id: follow
        flickable: list
        key: list.scrollKey
    }
    property alias following: follow.following

    header: Item { width: list.width; height: 8 }

    // Rows scrolled out wait in a pool, one per kind, for the next row of
    // their kind to scroll in: a reused row is told its new data instead of
    // being built again. Whatever a row keeps of its own (a tool call or a
    // step list opened, a thought shown, a text selected) is put back as it
    // starts when the row goes to the pool.
    reuseItems: true
    delegate: DelegateChooser {
        role: "kind"
        DelegateChoice {
            roleValue: "user"
            Entry {
                id: user
                height: userRow.height
                UserMessageRow {
                    id: userRow
                    x: list.rowX
                    width: list.columnWidth
                    text: user.row.text || ""
                    attachments: user.row.attachments || []
                }
            }
        }
        DelegateChoice {
            roleValue: "assistant"
            Entry {
                id: assistant
                height: answer.height
                AssistantCard {
                    id: answer
                    x: list.rowX
                    width: list.columnWidth
                    text: assistant.row.text || ""
                    live: assistant.row.live || null
                    streaming: !!assistant.row.isStreaming
                    modelLabel: list.modelLabel
                    terminalSession: list.terminalSession
                }
            }
        }
        DelegateChoice {
            roleValue: "thinking"
            Entry {
                id: thinking
                height: thoughtRow.height
                onPooled: thoughtRow.open = false
                ThinkingRow {
                    id: thoughtRow
                    x: list.rowX
                    width: list.columnWidth
                    thought: thinking.row
                }
            }
        }
        DelegateChoice {
            roleValue: "toolCall"
            Entry {
                id: toolCall
                height: callRow.height
                onPooled: callRow.restore()
                ToolCallRow {
                    id: callRow
                    x: list.rowX
                    width: list.columnWidth
                    call: toolCall.row
                }
            }
        }
        DelegateChoice {
            roleValue: "notice"
            Entry {
                id: notice
                height: noticeRow.height
                NoticeRow {
                    id: noticeRow
                    x: list.rowX
                    width: list.columnWidth
                    text: notice.row.text || ""
                    kind: notice.row.noticeKind || "info"
                    label: notice.row.accessibilityLabel || ""
                }
            }
        }
        DelegateChoice {
            roleValue: "media"
            Entry {
                id: media
                height: cardView.height
                MediaCardView {
                    id: cardView
                    x: list.rowX
                    width: list.columnWidth
                    card: media.row
                    label: media.row.accessibilityLabel || ""
                }
            }
        }
        DelegateChoice {
            roleValue: "steps"
            Entry {
                id: steps
                height: groupRow.height
                onPooled: groupRow.expanded = false
                StepGroupRow {
                    id: groupRow
                    x: list.rowX
                    width: list.columnWidth
                    group: steps.row
                }
            }
        }
        // A kind this view does not draw takes no room.
        DelegateChoice {
            Entry { height: 0 }
        }
    }
    readonly property real rowX: (width - columnWidth) / 2

    // The keyboard focus leaves a row going to the pool, and with it any
    // selection in its text.
    function release(entry) {
        const focused = entry.Window.activeFocusItem
        for (let item = focused; item; item = item.parent) {
            if (item === entry) {
                focused.focus = false
                return
            }
        }
    }

    // One row of the transcript, across the list's width; `row` is its data.
    component Entry: Item {
        id: entry
        required property int index
        required property var model
        // A delegate's `model.row` may be its row number: only a map counts.
        // Each role is read once: a row's data is made anew on every read.
        readonly property var row: {
            const data = entry.model.rowData
            if (typeof data === "object" && data !== null)
                return data
            const row = entry.model.row
            if (typeof row === "object" && row !== null)
                return row
            return entry.model.kind !== undefined ? entry.model : entry.model.modelData
        }
        // Tells the row to put back what it keeps of its own.
        signal pooled()

        width: list.width
        // A live answer (one that streams) carries its text and label itself.
        Accessible.name: row.live ? row.live.accessibilityLabel : row.accessibilityLabel || ""
        // The newest row arrives with a short fade and rise; the others are
        // simply there.
        function arriveIfNewest() {
            if (!ZR.snapshot && entry.index === list.count - 1 && list.count > 1)
                arrive.restart()
        }
        Component.onCompleted: arriveIfNewest()
        ListView.onReused: arriveIfNewest()
        ListView.onPooled: {
            arrive.stop()
            entry.opacity = 1
            shift.y = 0
            list.release(entry)
            entry.pooled()
        }
        transform: Translate { id: shift }
        ParallelAnimation {
            id: arrive
            NumberAnimation { target: entry; property: "opacity"; from: 0; to: 1; duration: 200; easing.type: Easing.OutCubic }
            NumberAnimation { target: shift; property: "y"; from: ZR.reduceMotion ? 0 : 8; to: 0; duration: 260; easing.type: Easing.OutCubic }
        }
    }

    footer: Column {
        width: list.width
        topPadding: 16
        bottomPadding: 8
        spacing: 16
        NextStepChips {
            x: (list.width - list.columnWidth) / 2
            visible: list.nextSteps.length > 0
            steps: list.nextSteps
            onSend: step => list.session.submit(step)
        }
        LiveActivityRow {
            x: (list.width - list.columnWidth) / 2
            width: list.columnWidth
            visible: list.activity !== null && list.activity !== undefined
            status: list.activity || ({})
            now: list.now !== undefined ? list.now : Date.now() / 1000 - 978307200
        }
        Item { objectName: "bottom"; width: 1; height: 1 }
    }
}
