import QtQuick
import QtTest
import Zephra
import ZephraServices

// The file and folder panels of the menu bar, the composer and the sidebar:
// none is made before it first opens, and each still gives back its answer.
Item {
    id: root
    width: 900
    height: 700

    property var calls: []

    QtObject {
        id: appCommands
        property bool canNewSession: false
        property bool canCheckForUpdates: false
        property var session: null
        property var sidebar: null
        signal folderPanelRequested()
        function openChosenFolder(url) { root.calls.push("openChosenFolder:" + url) }
    }
    QtObject {
        id: composerApp
        // A real folder: a file panel only selects files that exist.
        readonly property string project: Qt.resolvedUrl("..").toString().replace("file://", "").replace(/\/$/, "")
        property var recentProjects: []
        property string scratchDirectory: "/tmp/scratch"
        function openProject(url) { root.calls.push("openProject:" + url) }
        function openWorkspace() {}
    }

    Component {
        id: menuComponent
        AppMenuBar { commands: appCommands }
    }
    Component {
        id: toolbarComponent
        ComposerToolbar {
            width: 700
            app: composerApp
            onAttachmentsEdited: paths => root.calls.push("attach:" + JSON.stringify(paths))
        }
    }
    Component {
        id: sidebarComponent
        SessionSidebar { width: 300; height: 700 }
    }

    TestCase {
        name: "DeferredDialog"
        when: windowShown

        function init() { root.calls = [] }

        function deferred(owner, name) {
            const found = findChild(owner, name)
            verify(found !== null, name)
            return found
        }

        // Nothing of the dialogs module is made while the views start.
        function test_noDialogIsMadeBeforeItOpens_data() {
            return [
                { tag: "menu bar", component: menuComponent, names: ["projectFolderDialog"] },
                { tag: "composer", component: toolbarComponent,
                  names: ["attachFilesDialog", "attachFoldersDialog", "projectFolderDialog"] },
                { tag: "sidebar", component: sidebarComponent, names: ["projectFolderDialog"] },
            ]
        }
        function test_noDialogIsMadeBeforeItOpens(data) {
            const owner = createTemporaryObject(data.component, root)
            for (const name of data.names) {
                const dialog = deferred(owner, name)
                compare(dialog.active, false, name)
                compare(dialog.item, null, name)
            }
        }

        // Each panel opens with its texts, in the opener's window, and its
        // answer reaches the same call as before.
        function test_eachPanelOpensAndGivesItsAnswer_data() {
            return [
                { tag: "menu bar's project folder", component: menuComponent, name: "projectFolderDialog",
                  open: owner => appCommands.folderPanelRequested(),
                  title: "Escolha a pasta de um projeto para a Tessaly", acceptLabel: "Abrir",
                  choose: dialog => dialog.selectedFolder = "file:///tmp/loja",
                  calls: ["openChosenFolder:file:///tmp/loja"] },
                { tag: "composer's files", component: toolbarComponent, name: "attachFilesDialog",
                  open: owner => owner.attach(true),
                  title: "Escolha os arquivos para citar na mensagem", acceptLabel: "Anexar",
                  // The panel's own accept takes the files its list has
                  // selected: the answer comes as the user's accept does.
                  choose: dialog => dialog.selectedFile = Qt.resolvedUrl("tst_DeferredDialog.qml"),
                  accept: dialog => { dialog.accepted(); dialog.close() },
                  calls: ["attach:[\"ZephraOneQuickTests/tst_DeferredDialog.qml\"]"] },
                { tag: "composer's folders", component: toolbarComponent, name: "attachFoldersDialog",
                  open: owner => owner.attach(false),
                  title: "Escolha as pastas para citar na mensagem", acceptLabel: "Citar",
                  choose: dialog => dialog.selectedFolder = Qt.resolvedUrl("../ZephraOneQuickTests"),
                  calls: ["attach:[\"ZephraOneQuickTests\"]"] },
                { tag: "composer's project folder", component: toolbarComponent, name: "projectFolderDialog",
                  open: owner => findChild(owner, "projectFolderDialog").open(),
                  title: "Escolha a pasta de um projeto para a Tessaly", acceptLabel: "Abrir",
                  choose: dialog => dialog.selectedFolder = "file:///tmp/outra",
                  calls: ["openProject:file:///tmp/outra"] },
            ]
        }
        function test_eachPanelOpensAndGivesItsAnswer(data) {
            const owner = createTemporaryObject(data.component, root)
            const deferredDialog = deferred(owner, data.name)
            data.open(owner)
            const dialog = deferredDialog.item
            verify(dialog !== null)
            compare(dialog.title, data.title)
            compare(dialog.acceptLabel, data.acceptLabel)
            compare(dialog.parentWindow, root.Window.window)
            verify(dialog.visible)
            data.choose(dialog)
            if (data.accept)
                data.accept(dialog)
            else
                dialog.accept()
            compare(root.calls, data.calls)
            // Opening again reuses the dialog made the first time.
            data.open(owner)
            compare(deferredDialog.item, dialog)
            dialog.reject()
            compare(root.calls, data.calls)
        }

        function test_theSidebarsFolderButtonOpensTheProjectPanel() {
            const sidebar = createTemporaryObject(sidebarComponent, root)
            mouseClick(findChild(sidebar, "openFolderButton"))
            const dialog = deferred(sidebar, "projectFolderDialog").item
            verify(dialog !== null)
            verify(dialog.visible)
            compare(dialog.title, "Escolha a pasta de um projeto para a Tessaly")
            dialog.reject()
        }
    }
}
