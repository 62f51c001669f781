import QtQuick
import Zephra
import ZephraServices

// The thin row over the session: its title, and pills for the worktree,
// background commands, scheduled prompts, to-dos and credits, then the pane
// toggles.
Item {
    id: header
    // worktree {name, branch, root}, backgroundJobs [BackgroundJobsList
    // rows], runningBackgroundJobs, scheduledTasks [ScheduledTasksList rows],
    // todos [{content, status, activeForm}], creditsCharged,
    // stopBackgroundJob(id), deleteScheduledTask(id).
    property var session: null
    property string title
    property bool showTodos: false
    property bool showJobs: false
    property bool showSchedule: false
    // {cards: bool or undefined, terminal: bool}; none for no toggles.
    property var panes: null
    signal paneToggled(string pane, bool on)
    // The window's title-bar geometry: the header is the title bar's row,
    // centred on the window buttons and clear of them.
    property var chrome: ({ buttonsMidY: 20, buttonsTrailing: 72 })
    property bool detached: false
    // What the window keeps for its own title-bar content: the sidebar's
    // controls on the left, the menu row on the right.
    property real titleBarLeading: 0
    property real trailingInset: 4
    readonly property real leadingInset: detached ? chrome.buttonsTrailing + 11 - 20 : Math.max(titleBarLeading, 4)

    readonly property var worktree: session ? session.worktree : null
    readonly property var jobs: session && session.backgroundJobs ? session.backgroundJobs : []
    readonly property int running: session ? session.runningBackgroundJobs || 0 : 0
    readonly property var tasks: session && session.scheduledTasks ? session.scheduledTasks : []
    readonly property var todos: session && session.todos ? session.todos : []
    readonly property int credits: session ? session.creditsCharged || 0 : 0
    readonly property int done: todos.filter(t => t.status === "completed").length
    readonly property string jobsSummary: jobs.length === 0 ? "" : running > 0 ? running + " rodando"
        : jobs.length === 1 ? "1 terminou" : jobs.length + " terminaram"
    readonly property string tasksSummary: tasks.length === 0 ? "" : tasks.length === 1 ? "1 agendada" : tasks.length + " agendadas"
    readonly property string worktreeName: worktree ? worktree.name || "" : ""

    implicitHeight: Math.max(26, 2 * chrome.buttonsMidY)
    // The credits pill goes first when the row does not fit.
    readonly property real othersWidth: [worktreePill, jobsPill, tasksPill, todosPill, toggles]
        .reduce((sum, item) => sum + (item.visible ? item.implicitWidth + 8 : 0), 0)
    readonly property bool creditsFit: (title !== "" ? titleText.implicitWidth + 8 : 0) + othersWidth
        + creditsPill.implicitWidth + leadingInset + trailingInset <= width

    // Pressing on an empty part of the header moves the window.
    WindowDragArea {
        objectName: "headerDragArea"
        anchors.fill: parent
    }

    Text {
        id: titleText
        x: header.leadingInset
        anchors.verticalCenter: parent.verticalCenter
        width: Math.max(0, pills.x - x - 8)
        visible: header.title !== ""
        text: header.title
        font: BrandFont.font(13, Font.DemiBold)
        color: ZR.ink
        elide: Text.ElideRight
        Accessible.role: Accessible.Heading
    }

    Row {
        id: pills
        objectName: "headerPills"
        anchors.right: parent.right
        anchors.rightMargin: header.trailingInset
        anchors.verticalCenter: parent.verticalCenter
        spacing: 8

        HeaderPill {
            id: worktreePill
            visible: !!header.worktree
            symbol: "arrow.triangle.branch"
            text: [...header.worktreeName].length >= 15 ? [...header.worktreeName].slice(0, 13).join("") + "…" : header.worktreeName
            tint: ZR.link
            help: header.worktree ? "Trabalhando na worktree " + header.worktree.name + " (branch " + header.worktree.branch + ") em " + header.worktree.root : ""
            Accessible.name: header.worktree ? "Worktree " + header.worktree.name + ", branch " + header.worktree.branch : ""
        }
        HeaderPill {
            id: jobsPill
            visible: header.jobsSummary !== ""
            symbol: "terminal"
            text: header.running > 0 ? header.running : header.jobs.length
            tint: header.running > 0 ? ZR.link : ZR.inkMuted
            help: "Comandos em segundo plano: " + header.jobsSummary
            clickable: true
            onClicked: header.showJobs = !header.showJobs
            HeaderPopover {
                visible: header.showJobs
                onClosed: header.showJobs = false
                BackgroundJobsList { jobs: header.jobs; onStop: id => header.session.stopBackgroundJob(id) }
            }
        }
        HeaderPill {
            id: tasksPill
            visible: header.tasksSummary !== ""
            symbol: "clock"
            text: header.tasks.length
            tint: ZR.ink
            help: "Tarefas agendadas: " + header.tasksSummary
            clickable: true
            onClicked: header.showSchedule = !header.showSchedule
            HeaderPopover {
                visible: header.showSchedule
                onClosed: header.showSchedule = false
                ScheduledTasksList { tasks: header.tasks; onRemove: id => header.session.deleteScheduledTask(id) }
            }
        }
        HeaderPill {
            id: todosPill
            visible: header.todos.length > 0
            symbol: "checklist"
            text: header.done + "/" + header.todos.length
            tint: ZR.ink
            help: "Tarefas"
            Accessible.name: "Tarefas: " + header.done + " de " + header.todos.length + " concluídas"
            clickable: true
            onClicked: header.showTodos = !header.showTodos
            HeaderPopover {
                visible: header.showTodos
                onClosed: header.showTodos = false
                TodoList { todos: header.todos }
            }
        }
        HeaderPill {
            id: creditsPill
            visible: header.credits > 0 && header.creditsFit
            symbol: "creditcard"
            text: header.credits
            tint: ZR.inkMuted
            help: header.credits + " " + (header.credits === 1 ? "crédito" : "créditos") + " usados nesta sessão"
        }
        Row {
            id: toggles
            visible: !!header.panes
            leftPadding: 4
            spacing: 2
            PaneToggle {
                visible: !!header.panes && header.panes.cards !== undefined && header.panes.cards !== null
                symbol: "sidebar.right"
                label: "Painel da sessão"
                isOn: !!header.panes && !!header.panes.cards
                onToggled: on => header.paneToggled("cards", on)
            }
            PaneToggle {
                symbol: "apple.terminal"
                label: "Terminal (⌃`)"
                isOn: !!header.panes && !!header.panes.terminal
                onToggled: on => header.paneToggled("terminal", on)
            }
        }
    }
}
