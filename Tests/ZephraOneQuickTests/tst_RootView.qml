import QtQuick
import QtTest
import Zephra
import ZephraServices

Item {
    id: root
    width: 1180
    height: 780

    QtObject {
        id: hub
        property var reports: []
        function report(window, focused) { reports.push([window, focused]) }
    }
    QtObject {
        id: appModel
        property bool needsSetup: false
        property string project: ""
        property var session: null
        property string startError: ""
        property string pendingTrust: ""
        property var claudeSkillsOffer: null
        property string claudeSkillsError: ""
        property string settingsPane: ""
        property string currentSessionID: ""
        property string windowToShow: ""
    }
    QtObject {
        id: stubApp
        property var model: appModel
        property var services: hub
        property string windowMode: "code"
        property bool sidebarCollapsed: false
        property var startupApproval: null
        property var trustAnswers: []
        property var skillsAnswers: []
        property var calls: []
        property var chat: null
        function answerTrust(trust, remember) { trustAnswers.push([trust, remember]) }
        function answerClaudeSkills(use) { skillsAnswers.push(use) }
        function resolveStartupApproval(allow) { calls.push("startup:" + allow) }
        function newSession() { calls.push("newSession") }
        function openSettings(pane) { calls.push("settings:" + pane) }
        function closeSettings() { calls.push("closeSettings"); appModel.settingsPane = "" }
        function openDropped(urls) { return false }
        function stopSession(session) { calls.push("stop") }
        function cyclePermissionMode(session) { calls.push("cycle") }
    }
    QtObject {
        id: stubSession
        property var rows: []
        property bool isRunning: false
        property var pendingApproval: null
        property var pendingQuestion: null
        function submit(text) { return true }
    }
    QtObject {
        id: menuSession
        property var actions: null
    }
    Component {
        id: menuComponent
        RootView { anchors.fill: parent; app: stubApp; sessionCommands: menuSession }
    }
    Component {
        id: settingsScreen
        Item { objectName: "settingsScreen" }
    }
    Component {
        id: chatScreen
        Item { objectName: "chatScreen" }
    }
    Component {
        id: studioScreen
        Item { objectName: "studioScreen" }
    }
    Component {
        id: viewComponent
        RootView { anchors.fill: parent; app: stubApp }
    }

    TestCase {
        name: "RootView"
        when: windowShown

        function init() {
            appModel.needsSetup = false
            appModel.project = ""
            appModel.session = null
            appModel.startError = ""
            appModel.pendingTrust = ""
            appModel.claudeSkillsOffer = null
            appModel.claudeSkillsError = ""
            appModel.settingsPane = ""
            appModel.currentSessionID = ""
            appModel.windowToShow = ""
            stubApp.windowMode = "code"
            stubApp.startupApproval = null
            stubApp.trustAnswers = []
            stubApp.skillsAnswers = []
            stubApp.calls = []
            stubApp.chat = null
            hub.reports = []
            ViewEnvironment.reduceMotion = false
            ViewEnvironment.snapshot = false
        }

        function lastReport() { return hub.reports[hub.reports.length - 1] }

        function test_whatTheWindowShowsByState() {
            const data = [
                { needsSetup: true, project: "/p", mode: "code", content: "welcome", controls: false },
                { needsSetup: true, project: "/p", mode: "studio", content: "welcome", controls: false },
                { needsSetup: false, project: "", mode: "code", content: "waiting", controls: true },
                { needsSetup: false, project: "/p", mode: "code", content: "project", controls: true },
                { needsSetup: false, project: "/p", mode: "chat", content: "project", controls: true }, // no chat screen yet
                { needsSetup: false, project: "/p", mode: "studio", content: "studio", controls: true },
            ]
            const view = createTemporaryObject(viewComponent, root)
            for (const entry of data) {
                appModel.needsSetup = entry.needsSetup
                appModel.project = entry.project
                stubApp.windowMode = entry.mode
                compare(view.content, entry.content, JSON.stringify(entry))
                compare(findChild(view, "titleBarControls").visible, entry.controls, JSON.stringify(entry))
                compare(view.area, entry.needsSetup ? "welcome" : entry.mode)
            }
            appModel.needsSetup = true
            tryVerify(() => findChild(view, "welcomeView") !== null)
        }

        function test_theMainWindowReportsTheConversationItShows() {
            const view = createTemporaryObject(viewComponent, root)
            appModel.project = "/p"
            appModel.currentSessionID = "s1"
            compare(lastReport(), ["main", "s1"])
            view.isKey = false
            compare(lastReport(), ["main", ""])
            view.isKey = true
            stubApp.windowMode = "studio"
            compare(lastReport(), ["main", ""])
            stubApp.windowMode = "chat" // without a chat screen: the code session shows
            compare(lastReport(), ["main", "s1"])
            appModel.needsSetup = true
            compare(lastReport(), ["main", ""])
        }

        function test_theTrustQuestionComesBeforeTheSkillsOffer() {
            const view = createTemporaryObject(viewComponent, root)
            appModel.pendingTrust = "/home/ana/loja"
            appModel.claudeSkillsOffer = 2
            verify(findChild(view, "trustSheetHost").visible)
            verify(!findChild(view, "skillsSheetHost").visible)
            appModel.pendingTrust = ""
            verify(findChild(view, "skillsSheetHost").visible)
            appModel.needsSetup = true
            verify(!findChild(view, "skillsSheetHost").visible)
        }

        // A folder opened during setup (--open, a drop, the menu) is asked
        // about over the welcome screen; only the skills offer waits.
        function test_theTrustQuestionShowsOverTheWelcomeScreen() {
            appModel.needsSetup = true
            appModel.claudeSkillsOffer = 2
            const view = createTemporaryObject(viewComponent, root)
            appModel.pendingTrust = "/home/ana/loja"
            verify(findChild(view, "trustSheetHost").visible)
            appModel.pendingTrust = ""
            verify(!findChild(view, "skillsSheetHost").visible)
        }

        // No settings screens are built yet: a request to show one is put
        // back, and the window goes on reporting the session it shows.
        function test_aSettingsRequestNeverHidesTheConversation() {
            const view = createTemporaryObject(viewComponent, root)
            appModel.project = "/p"
            appModel.currentSessionID = "s1"
            hub.reports = []
            appModel.settingsPane = "provider"
            compare(appModel.settingsPane, "")
            compare(stubApp.calls, ["closeSettings"])
            compare(view.focusedConversation, "s1")
            compare(hub.reports, [])
        }

        function test_aSettingsScreenHidesTheConversationWhileItShows() {
            const view = createTemporaryObject(viewComponent, root, { settings: settingsScreen })
            appModel.project = "/p"
            appModel.currentSessionID = "s1"
            appModel.settingsPane = "provider"
            compare(lastReport(), ["main", ""])
            verify(findChild(view, "settingsScreen") !== null)
            appModel.settingsPane = ""
            compare(lastReport(), ["main", "s1"])
            compare(stubApp.calls, [])
        }

        // Chat mode reports the chat it shows once it has a store and a screen.
        function test_chatModeReportsTheOpenChat_data() {
            return [
                { tag: "no chat store", store: false, screen: true, content: "project", focused: "s1" },
                { tag: "no chat screen", store: true, screen: false, content: "project", focused: "s1" },
                { tag: "store and screen", store: true, screen: true, content: "chat", focused: "c7" },
            ]
        }
        function test_chatModeReportsTheOpenChat(data) {
            stubApp.chat = { hasStore: data.store, openID: "c7" }
            const view = createTemporaryObject(viewComponent, root, { chatMode: data.screen ? chatScreen : null })
            appModel.project = "/p"
            appModel.currentSessionID = "s1"
            stubApp.windowMode = "chat"
            compare(view.content, data.content)
            compare(view.focusedConversation, data.focused)
        }

        function test_theWelcomeScreenLinksToThePlans() {
            appModel.needsSetup = true
            const view = createTemporaryObject(viewComponent, root, { plansURL: "https://zephra.app/comprar" })
            tryVerify(() => findChild(view, "plansLink") !== null)
            verify(findChild(view, "plansLink").visible)
            view.plansURL = ""
            verify(!findChild(view, "plansLink").visible)
        }

        // The session header keeps clear of the window's menu row.
        function test_theHeaderKeepsClearOfTheMenuRow() {
            const view = createTemporaryObject(viewComponent, root, { titleBarTrailing: 300 })
            appModel.project = "/p"
            appModel.session = stubSession
            tryVerify(() => findChild(view, "headerPills") !== null)
            const pills = findChild(view, "headerPills")
            const right = pills.mapToItem(view, pills.width, 0).x
            compare(right, view.width - 300)
        }

        function test_escapeOnTheTrustSheetOpensWithoutTrust() {
            const view = createTemporaryObject(viewComponent, root)
            appModel.pendingTrust = "/home/ana/loja"
            const host = findChild(view, "trustSheetHost")
            tryVerify(() => host.sheet !== null && host.sheet.activeFocus)
            keyClick(Qt.Key_Escape)
            compare(stubApp.trustAnswers, [[false, false]])
        }

        function test_aSessionWindowRequestOpensOneWindowAndIsCleared() {
            let opened = []
            const view = createTemporaryObject(viewComponent, root, { openSessionWindow: id => opened.push(id) })
            appModel.windowToShow = "s9"
            compare(opened, ["s9"])
            compare(appModel.windowToShow, "")
        }

        function test_theModeSwitchAndSidebarButtonWriteTheChoice() {
            const view = createTemporaryObject(viewComponent, root)
            mouseClick(findChild(view, "mode-studio"))
            compare(stubApp.windowMode, "studio")
            mouseClick(findChild(view, "sidebarToggle"))
            compare(stubApp.sidebarCollapsed, true)
            compare(findChild(view, "sidebarToggle").actionName, "Mostrar barra lateral")
            mouseClick(findChild(view, "sidebarToggle"))
            compare(stubApp.sidebarCollapsed, false)
        }

        // A mode chosen in the title bar cross-fades with the standard spring:
        // right after the click both contents are there, the old one fading
        // out under the new one; once the fade ends the old one is released.
        function test_aChosenModeCrossFadesAndReleasesTheOldContent() {
            const view = createTemporaryObject(viewComponent, root, { studioMode: studioScreen })
            const layer = findChild(view, "modeContent")
            const waiting = layer.shown
            compare(waiting.objectName, "waiting")
            compare(layer.fade.curve, Motion.standard)
            verify(!layer.fade.eases)
            findChild(view, "titleBarControls").modeChosen("studio")
            compare(stubApp.windowMode, "studio")
            compare(layer.shown.objectName, "studioScreen")
            compare(layer.leaving, waiting)
            verify(layer.fade.value < 1, layer.fade.value)
            verify(!layer.leaving.parent.enabled) // the old content takes no input
            tryCompare(layer, "leaving", null, 3000)
            compare(layer.shown.objectName, "studioScreen")
            compare(layer.shown.parent.opacity, 1)
            compare(findChild(view, "waiting"), null)
        }

        // Choosing the old mode again mid-fade brings back the same content
        // from where its fade had got to, and releases the other one.
        function test_choosingBackMidFadeKeepsTheOldContent() {
            const view = createTemporaryObject(viewComponent, root, { studioMode: studioScreen })
            const layer = findChild(view, "modeContent")
            const controls = findChild(view, "titleBarControls")
            const waiting = layer.shown
            controls.modeChosen("studio")
            const studio = layer.shown
            tryVerify(() => layer.fade.value > 0.3 && layer.fade.value < 0.9, 3000)
            const studioOpacity = studio.parent.opacity
            const waitingOpacity = waiting.parent.opacity
            controls.modeChosen("code")
            compare(layer.shown, waiting)
            compare(layer.leaving, studio)
            fuzzyCompare(waiting.parent.opacity, waitingOpacity, 1e-9)
            fuzzyCompare(studio.parent.opacity, studioOpacity, 1e-9)
            tryCompare(layer, "leaving", null, 3000)
            compare(layer.shown, waiting)
        }

        // With reduced motion the cross-fade is the short ease-out: the new
        // content only ever grows more opaque and never beyond full.
        function test_reducedMotionCrossFadesWithTheEaseOut() {
            ViewEnvironment.reduceMotion = true
            const view = createTemporaryObject(viewComponent, root, { studioMode: studioScreen })
            const layer = findChild(view, "modeContent")
            verify(layer.fade.eases)
            let values = []
            layer.fade.valueChanged.connect(() => values.push(layer.fade.value))
            mouseClick(findChild(view, "mode-studio"))
            compare(layer.shown.objectName, "studioScreen")
            tryCompare(layer, "leaving", null, 3000)
            verify(values.some(v => v > 0 && v < 1), JSON.stringify(values))
            verify(values.every((v, i) => v <= 1 && (i === 0 || v >= values[i - 1])), JSON.stringify(values))
        }

        // Changes that are not a click in the title bar show the new content
        // at once: a mode set by the services hub, a still snapshot.
        function test_otherChangesShowTheNewContentAtOnce_data() {
            return [
                { tag: "mode written from outside", click: false, snapshot: false },
                { tag: "click in a snapshot", click: true, snapshot: true },
            ]
        }
        function test_otherChangesShowTheNewContentAtOnce(data) {
            ViewEnvironment.snapshot = data.snapshot
            const view = createTemporaryObject(viewComponent, root, { studioMode: studioScreen })
            const layer = findChild(view, "modeContent")
            if (data.click)
                findChild(view, "titleBarControls").modeChosen("studio")
            else
                stubApp.windowMode = "studio"
            compare(layer.shown.objectName, "studioScreen")
            compare(layer.leaving, null)
            compare(layer.fade.value, 1)
            tryVerify(() => findChild(view, "waiting") === null) // released, deleted with the next events
        }

        function test_theProjectShowsTheSessionTheFailureOrTheWait() {
            const view = createTemporaryObject(viewComponent, root)
            appModel.project = "/p"
            tryVerify(() => findChild(view, "projectView") !== null)
            const failure = () => findChild(view, "startErrorMessage")
            appModel.startError = "Adicione sua chave de API da Anthropic nos Ajustes."
            tryVerify(() => failure() !== null && failure().visible)
            mouseClick(findChild(view, "retry"))
            mouseClick(findChild(view, "openSettings"))
            compare(stubApp.calls, ["newSession", "settings:provider"])
            appModel.session = stubSession // a session wins over the error
            tryVerify(() => findChild(view, "sessionView") !== null)
            verify(!failure().visible)
        }

        function test_theStartupApprovalOnlyClosesFromTheModel() {
            const view = createTemporaryObject(viewComponent, root)
            appModel.project = "/p"
            stubApp.startupApproval = { id: "a1", tool: "MCP server", detail: "npx server", reason: "Iniciar este servidor executa um comando no seu computador." }
            tryVerify(() => findChild(view, "deny") !== null)
            keyClick(Qt.Key_Escape)
            compare(stubApp.calls, ["startup:false"]) // Escape answers, it does not close
            stubApp.startupApproval = null
            tryVerify(() => findChild(view, "deny") === null)
        }

        function test_theSessionMenuActsOnTheShownSessionWhileTheWindowIsInFront() {
            menuSession.actions = null
            const view = createTemporaryObject(menuComponent, root)
            appModel.project = "/p"
            compare(menuSession.actions, null)
            appModel.session = stubSession
            tryVerify(() => menuSession.actions !== null)
            menuSession.actions.stop()
            menuSession.actions.cycleMode()
            compare(stubApp.calls, ["stop", "cycle"])
            view.isKey = false
            compare(menuSession.actions, null)
            view.isKey = true
            verify(menuSession.actions !== null)
            appModel.session = null
            compare(menuSession.actions, null)
        }
    }
}
