import QtQuick
import Zephra

// The main window's content: the welcome screen while no model is ready,
// else the mode the user chose; over it the overlay layer and the title-bar
// controls; the trust and skills-import sheets; and folders dropped on the
// window open as the project.
Item {
    id: root
    // The application object (`App` in the app; a stand-in in tests and
    // fixtures): `model`, `services`, `windowMode`, `sidebarCollapsed`,
    // `startupApproval`, `answerTrust`, `answerClaudeSkills`, `openDropped`,
    // `newSession`, `openSettings`, `closeSettings`, `chat` ({hasStore,
    // openID}).
    property var app: null
    readonly property var model: app ? app.model : null
    // Whether this window is the key window (the window sets it).
    property bool isKey: true
    property var chrome: ({ buttonsMidY: 20, buttonsTrailing: 72 })
    // Slots other screens fill: the session sidebar, the composer, the
    // welcome screen's sign-in, chat mode and studio mode (absent: code
    // content in chat mode, an empty studio).
    property Component sidebar: null
    property Component composer: null
    property Component signIn: null
    property Component chatMode: null
    property Component studioMode: null
    // Opens a session in a window of its own (the window sets it).
    property var openSessionWindow: null
    // The session menu's commands (the window sets it; absent in tests).
    property var sessionCommands: null
    // How far the session header keeps clear of the window's right edge.
    property real titleBarTrailing: 0
    // The welcome screen's plans page; "" leaves the note and link out.
    property string plansURL: ""
    // The settings screens; absent (not built yet) a request to show one is
    // put back at once, so nothing hides the conversation in front.
    property Component settings: null

    readonly property string mode: app && app.windowMode ? app.windowMode : "code"
    readonly property bool sidebarCollapsed: !!(app && app.sidebarCollapsed)
    readonly property bool needsSetup: !!(model && model.needsSetup)
    readonly property string project: model && model.project ? model.project : ""
    readonly property string pendingTrust: model && model.pendingTrust ? model.pendingTrust : ""
    readonly property var skillsOffer: model && model.claudeSkillsOffer !== undefined && model.claudeSkillsOffer !== null
        ? model.claudeSkillsOffer : null
    readonly property bool settingsOpen: settings !== null && !!(model && model.settingsPane)
    // Chat mode shows its own screen only with the account's chat store.
    readonly property bool chatShown: mode === "chat" && chatMode !== null && !!(app && app.chat && app.chat.hasStore)
    // What the window shows, by the first matching rule.
    readonly property string content: needsSetup ? "welcome"
        : chatShown ? "chat"
        : mode === "studio" ? "studio"
        : project === "" ? "waiting" : "project"
    // The area of the app in front, for the reporter.
    readonly property string area: needsSetup ? "welcome" : mode
    // The conversation this window shows to the user, "" for none.
    readonly property string focusedConversation: !isKey || needsSetup || settingsOpen || mode === "studio" ? ""
        : chatShown ? app.chat.openID || ""
        : model && model.currentSessionID ? model.currentSessionID : ""

    function report() {
        if (app && app.services && !ZR.snapshot)
            app.services.report("main", focusedConversation)
    }
    onFocusedConversationChanged: report()
    Component.onCompleted: {
        report()
        putBackSettings()
    }
    Component.onDestruction: if (app && app.services && !ZR.snapshot) app.services.report("main", "")

    function putBackSettings() {
        if (root.settings === null && root.model && root.model.settingsPane && root.app
                && typeof root.app.closeSettings === "function")
            root.app.closeSettings()
    }
    Connections {
        target: root.model && typeof root.model.settingsPaneChanged === "function" ? root.model : null
        ignoreUnknownSignals: true
        function onSettingsPaneChanged() { root.putBackSettings() }
    }

    Connections {
        // Fixtures give a plain object, which has no signals to follow.
        target: root.model && typeof root.model.windowToShowChanged === "function" ? root.model : null
        ignoreUnknownSignals: true
        function onWindowToShowChanged() {
            const id = root.model.windowToShow
            if (!id)
                return
            root.model.windowToShow = ""
            if (typeof root.openSessionWindow === "function")
                root.openSessionWindow(id)
        }
    }

    AppBackground { anchors.fill: parent }

    // The mode content, in two slots. A mode chosen in the title bar
    // cross-fades from the old content to the new one with the standard
    // motion, and the old content is released as soon as the fade ends, so
    // two mode views never live together longer than that. Every other change
    // (setup done, a project opened, a mode set by the services hub) shows the
    // new content at once.
    Item {
        id: modeContent
        objectName: "modeContent"
        anchors.fill: parent
        readonly property Component wanted: root.content === "welcome" ? null
            : root.content === "chat" ? root.chatMode
            : root.content === "studio" ? root.studioMode
            : root.content === "waiting" ? waitingComponent
            : projectComponent
        // Set while a click in the title bar changes the mode.
        property bool fades: false
        // The slot that shows `wanted`; the other one holds the fading
        // content, or nothing.
        property int front: 0
        readonly property var slots: [firstSlot, secondSlot]
        readonly property Item shown: slots[front].item
        readonly property Item leaving: slots[1 - front].item

        property MotionValue fade: MotionValue { objectName: "modeFade"; curve: Motion.standard; target: 1 }
        Connections {
            target: modeContent.fade
            function onMovingChanged() { modeContent.releaseLeaving() }
        }

        function show() {
            const back = 1 - front
            switching = true
            if (fades && slots[front].sourceComponent !== wanted) {
                // The fading content comes back to the front when chosen
                // again mid-fade, from the opacity it has reached.
                slots[back].sourceComponent = wanted
                front = back
                fade.jump(1 - fade.value)
                fade.target = 1
            } else {
                slots[front].sourceComponent = wanted
                fade.jump(1)
            }
            switching = false
            releaseLeaving()
        }
        // The motion passes through rest while a fade is set up.
        property bool switching: false
        function releaseLeaving() {
            if (!switching && !fade.moving)
                slots[1 - front].sourceComponent = null
        }
        onWantedChanged: show()
        Component.onCompleted: show()

        Loader {
            id: firstSlot
            anchors.fill: parent
            z: modeContent.front === 0 ? 1 : 0
            opacity: modeContent.front === 0 ? modeContent.fade.value : 1 - modeContent.fade.value
            visible: opacity > 0
            enabled: modeContent.front === 0
        }
        Loader {
            id: secondSlot
            anchors.fill: parent
            z: modeContent.front === 1 ? 1 : 0
            opacity: modeContent.front === 1 ? modeContent.fade.value : 1 - modeContent.fade.value
            visible: opacity > 0
            enabled: modeContent.front === 1
        }
    }
    // The welcome screen by its address: its horizon needs the shapes
    // module, which then loads only when the welcome screen shows.
    Loader {
        id: welcomeContent
        anchors.fill: parent
        active: root.content === "welcome"
        source: "WelcomeView.qml"
        onLoaded: {
            item.objectName = "welcomeView"
            item.signIn = Qt.binding(() => root.signIn)
            item.plansURL = Qt.binding(() => root.plansURL)
            item.missing = Qt.binding(() => root.model && root.model.startError ? root.model.startError : "")
        }
    }
    Component {
        id: waitingComponent
        Item {
            objectName: "waiting"
            QuietDots { anchors.centerIn: parent; color: ZR.link; size: 7 }
        }
    }
    Component {
        id: projectComponent
        ProjectView {
            objectName: "projectView"
            app: root.app
            sidebarCollapsed: root.sidebarCollapsed
            chrome: root.chrome
            sidebar: root.sidebar
            composer: root.composer
            sessionCommands: root.sessionCommands
            isKey: root.isKey
            titleBarTrailing: root.titleBarTrailing
        }
    }

    Loader {
        objectName: "settingsLayer"
        anchors.fill: parent
        z: 300
        active: root.settingsOpen
        sourceComponent: root.settings
    }

    OverlayLayer { anchors.fill: parent; z: 400 }

    TitleBarControls {
        objectName: "titleBarControls"
        z: 450
        visible: !root.needsSetup
        chrome: root.chrome
        mode: root.mode
        sidebarCollapsed: root.sidebarCollapsed
        onModeChosen: mode => {
            if (!root.app)
                return
            modeContent.fades = true
            root.app.windowMode = mode
            modeContent.fades = false
        }
        onSidebarToggled: if (root.app) root.app.sidebarCollapsed = !root.sidebarCollapsed
    }

    // The trust question comes first, also over the welcome screen (a
    // folder opened during setup); the skills offer waits behind it.
    ModalSheet {
        id: trustHost
        objectName: "trustSheetHost"
        shown: root.pendingTrust !== ""
        content: Component {
            TrustSheet {
                folder: root.pendingTrust
                decide: (trust, remember) => root.app.answerTrust(trust, remember)
                // A dismissed sheet opens the folder without trusting it.
                onDismissed: if (root.pendingTrust !== "") root.app.answerTrust(false, false)
            }
        }
    }
    ModalSheet {
        objectName: "skillsSheetHost"
        shown: !root.needsSetup && root.pendingTrust === "" && root.skillsOffer !== null
        content: Component {
            ClaudeSkillsSheet {
                count: root.skillsOffer || 0
                problem: root.model && root.model.claudeSkillsError ? root.model.claudeSkillsError : ""
                decide: use => root.app.answerClaudeSkills(use)
            }
        }
    }

    DropArea {
        anchors.fill: parent
        keys: ["text/uri-list"]
        onDropped: drop => {
            const accepted = root.app && drop.hasUrls && root.app.openDropped(drop.urls)
            if (accepted)
                drop.accept(Qt.CopyAction)
        }
    }
}
