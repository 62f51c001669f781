import QtQuick
import Zephra

// One transcript row drawn by its kind. `row` is the session's row data:
// "kind" and the fields of that kind.
Loader {
    id: root
    property var row: ({})
    property string modelLabel
    property var terminalSession: null
    readonly property string kind: row.kind || ""

    // A live answer (one that streams) carries its text and label itself.
    Accessible.name: row.live ? row.live.accessibilityLabel : row.accessibilityLabel || ""
    sourceComponent: kind === "user" ? user : kind === "assistant" ? assistant : kind === "thinking" ? thinking
        : kind === "toolCall" ? toolCall : kind === "notice" ? notice : kind === "media" ? media
        : kind === "steps" ? steps : null

    Component {
        id: user
        UserMessageRow { width: root.width; text: root.row.text || ""; attachments: root.row.attachments || [] }
    }
    Component {
        id: assistant
        AssistantCard {
            width: root.width
            text: root.row.text || ""
            live: root.row.live || null
            streaming: !!root.row.isStreaming
            modelLabel: root.modelLabel
            terminalSession: root.terminalSession
        }
    }
    Component {
        id: thinking
        ThinkingRow { width: root.width; thought: root.row }
    }
    Component {
        id: toolCall
        ToolCallRow { width: root.width; call: root.row }
    }
    Component {
        id: notice
        NoticeRow { width: root.width; text: root.row.text || ""; kind: root.row.noticeKind || "info"; label: root.row.accessibilityLabel || "" }
    }
    Component {
        id: media
        MediaCardView { width: root.width; card: root.row; label: root.row.accessibilityLabel || "" }
    }
    Component {
        id: steps
        StepGroupRow { width: root.width; group: root.row }
    }
}
