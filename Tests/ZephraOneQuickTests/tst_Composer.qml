import QtQuick
import QtTest
import Zephra
import ZephraServices

Item {
    id: root
    width: 760
    height: 720

    // A session as the composer reads it; lookUps answer at once unless
    // `holdFiles` keeps file answers back for the test to release.
    QtObject {
        id: stub
        property bool isRunning: false
        property var pendingApproval: null
        property var queued: []
        property string modelName: "claude-sonnet-5.5"
        property string effort: ""
        property string permissionMode: "default"
        property var context: ({ tokens: 700, window: 1000, fraction: 0.7, percent: 70, level: "warning", summary: "70% usado", parts: [] })
        property var toolGroups: [{ id: "files", title: "Arquivos", enabled: true, tools: 4 }, { id: "web", title: "Web", enabled: false, tools: 2 }]
        property int disabledToolGroups: 1
        property var calls: []
        property QtObject suggestions: QtObject {
            signal answered(string tag, string text, var rows)
            property bool holdFiles: false
            property var held: []
            property var lookUps: []
            function lookUp(text, tag) {
                lookUps.push(text)
                const rows = stub.rowsFor(text)
                if (holdFiles && text.indexOf("@") >= 0)
                    held.push([tag, text, rows])
                else
                    answered(tag, text, rows)
            }
            function release(index) { const h = held[index]; answered(h[0], h[1], h[2]) }
        }
        function rowsFor(text) {
            if (text.startsWith("/"))
                return [
                    { id: "command:review", title: "/review", subtitle: "Revisar as mudanças", kind: "command", value: "review" },
                    { id: "command:deploy", title: "/deploy", subtitle: "Skill: publicar", kind: "command", value: "deploy" },
                    { id: "command:new", title: "/new", subtitle: "Começar uma sessão nova", kind: "command", value: "new" }
                ].filter(r => r.value.startsWith(text.substring(1)))
            const query = text.substring(text.lastIndexOf("@") + 1)
            return ["Sources/App/main.cpp", "README.md", "Sources/App/main.h"].filter(p => p.toLowerCase().indexOf(query.toLowerCase()) >= 0)
                .map(p => ({ id: "file:" + p, title: p.split("/").pop(), subtitle: p.split("/").slice(0, -1).join("/"), kind: "file", value: p }))
        }
        function unqueueMessage(id) {
            const found = queued.find(m => m.id === id)
            calls.push("unqueue:" + id)
            if (!found)
                return null
            queued = queued.filter(m => m.id !== id)
            return found.text
        }
        function changeMode(mode) { calls.push("mode:" + mode); permissionMode = mode }
        function selectModelID(id) { calls.push("model:" + id); modelName = id }
        function setEffortLevel(level) { calls.push("effort:" + level); effort = level }
        function setToolGroupEnabled(id, enabled) { calls.push("group:" + id + ":" + enabled) }
        function stopTurn() { calls.push("stop") }
    }

    property var sent: []
    Component {
        id: composerComponent
        Composer {
            id: composer
            width: 740
            y: 360
            session: stub
            // The built-in catalogue under the service's names (no list yet).
            modelProvider: "zephra"
            // The session pane's send: take the draft, queue while running.
            send: () => {
                root.sent.push(composer.draft)
                if (stub.isRunning)
                    stub.queued = stub.queued.concat([{ id: "q" + stub.queued.length, text: composer.draft.trim() }])
                composer.draft = ""
                composer.attachments = []
            }
        }
    }

    TestCase {
        name: "Composer"
        when: windowShown

        function init() {
            root.sent = []
            stub.calls = []
            stub.queued = []
            stub.isRunning = false
            stub.pendingApproval = null
            stub.permissionMode = "default"
            stub.modelName = "claude-sonnet-5.5"
            stub.effort = ""
            stub.suggestions.holdFiles = false
            stub.suggestions.held = []
            stub.suggestions.lookUps = []
        }

        function make() {
            const composer = createTemporaryObject(composerComponent, root)
            const field = findChild(composer, "composerField")
            field.forceActiveFocus()
            return composer
        }
        function type(text) {
            for (const c of text)
                keyClick(c)
        }
        function shownTitles(composer) {
            const list = findChild(composer, "suggestionList")
            return list && list.visible && list.parent.visible ? list.items.map(r => r.title) : []
        }

        function test_atListsFilesAndInsertsTheMention() {
            const composer = make()
            type("veja @ma")
            compare(shownTitles(composer), ["main.cpp", "main.h"])
            keyClick(Qt.Key_Down)
            compare(composer.selected, 1)
            keyClick(Qt.Key_Down)
            compare(composer.selected, 0, "the selection wraps")
            keyClick(Qt.Key_Up)
            compare(composer.selected, 1)
            keyClick(Qt.Key_Return)
            compare(composer.draft, "veja @Sources/App/main.h ")
            compare(shownTitles(composer), [])
            compare(root.sent, [], "Return with a list open picks, sends nothing")
            type("e @READ")
            keyClick(Qt.Key_Tab)
            compare(composer.draft, "veja @Sources/App/main.h e @README.md ")
        }

        function test_aLateAnswerForOlderTextIsDropped() {
            const composer = make()
            stub.suggestions.holdFiles = true
            type("@m")
            type("a")
            compare(stub.suggestions.held.map(h => h[1]), ["@", "@m", "@ma"])
            stub.suggestions.release(1) // the answer for "@m" comes after "@ma" was typed
            compare(shownTitles(composer), [])
            stub.suggestions.release(2)
            compare(shownTitles(composer), ["main.cpp", "main.h"])
            type(" ")
            compare(shownTitles(composer), [], "a space ends the mention and closes the list")
        }

        function test_slashListsCommandsAndSkills() {
            const composer = make()
            type("/")
            compare(shownTitles(composer), ["/review", "/deploy", "/new"])
            type("d")
            compare(shownTitles(composer), ["/deploy"])
            keyClick(Qt.Key_Escape)
            compare(shownTitles(composer), [])
            compare(composer.draft, "/d")
            keyClick(Qt.Key_Backspace)
            keyClick(Qt.Key_Backspace)
            type("corrija o teste")

            // The skills chip lists every command, puts the choice in front
            // and gives the field the keyboard focus.
            findChild(composer, "skillChip").forceActiveFocus()
            verify(!composer.focused)
            mouseClick(findChild(composer, "skillChip"))
            verify(composer.focused)
            compare(shownTitles(composer), ["/review", "/deploy", "/new"])
            compare(composer.fromSkillButton, true)
            keyClick(Qt.Key_Down)
            keyClick(Qt.Key_Return)
            compare(composer.draft, "/deploy corrija o teste")
        }

        function test_returnSendsShiftReturnBreaksTheLine() {
            const composer = make()
            keyClick(Qt.Key_Space)
            keyClick(Qt.Key_Return, Qt.ShiftModifier)
            keyClick(Qt.Key_Return)
            compare(root.sent, [], "white space alone is not sent")
            compare(composer.draft, " \n")
            composer.draft = ""
            type("linha um")
            keyClick(Qt.Key_Return, Qt.ShiftModifier)
            type("linha dois")
            compare(composer.draft, "linha um\nlinha dois")
            keyClick(Qt.Key_Return)
            compare(root.sent, ["linha um\nlinha dois"])
            compare(composer.draft, "")

            composer.attachments = ["docs/notes.md"]
            keyClick(Qt.Key_Return)
            compare(root.sent.length, 2, "an attachment alone is sent")
        }

        function test_shiftReturnReplacesTheSelectionAndSendsNothing() {
            const composer = make()
            type("um dois")
            const field = findChild(composer, "composerField")
            field.select(2, 3)
            keyClick(Qt.Key_Return, Qt.ShiftModifier)
            compare(composer.draft, "um\ndois")
            compare(field.cursorPosition, 3)
            keyClick(Qt.Key_Return, Qt.ShiftModifier | Qt.ControlModifier)
            compare(composer.draft, "um\n\ndois")
            compare(root.sent, [])
            compare(stub.calls, [])
        }

        function test_ctrlReturnBelongsToAWaitingApproval() {
            const composer = make()
            stub.isRunning = true
            type("depois disso")
            verify(findChild(composer, "queueButton").visible)
            stub.pendingApproval = { id: "a1", tool: "Bash" }
            keyClick(Qt.Key_Return, Qt.ControlModifier)
            compare(root.sent, [], "no queueing while the approval waits")
            compare(composer.draft, "depois disso")
            stub.pendingApproval = null
            keyClick(Qt.Key_Return, Qt.ControlModifier)
            compare(root.sent, ["depois disso"])
        }

        function test_aPromptTypedDuringATurnIsQueuedAndCanBeTakenBack() {
            const composer = make()
            stub.isRunning = true
            verify(findChild(composer, "stopButton").visible)
            verify(!findChild(composer, "queueButton").visible, "an empty draft offers only stop")
            type("primeiro")
            keyClick(Qt.Key_Return)
            type("segundo")
            keyClick(Qt.Key_Return)
            const list = findChild(composer, "queuedList")
            verify(list.visible)
            compare(list.items.map(m => m.text), ["primeiro", "segundo"])

            // Taken back into an empty field; dropped when the field holds anything.
            type(" ")
            list.remove("q1")
            compare(composer.draft, " ")
            compare(stub.queued.map(m => m.text), ["primeiro"])
            keyClick(Qt.Key_Backspace)
            list.remove("q0")
            compare(composer.draft, "primeiro")
            verify(!list.visible)
            mouseClick(findChild(composer, "stopButton"))
            compare(stub.calls.filter(c => c === "stop").length, 1)
        }

        function test_theModeMenuPicksEveryModeByKey() {
            const composer = make()
            const menu = findChild(composer, "modeMenu")
            const expected = { "1": "auto", "2": "default", "3": "acceptEdits", "4": "plan" }
            for (const key in expected) {
                mouseClick(menu)
                verify(findChild(menu, "modeList"))
                keyClick(key)
                verify(!menu.open, "a pick closes the list first")
                compare(stub.permissionMode, expected[key])
                compare(menu.entry.mode, expected[key])
            }
            mouseClick(menu)
            keyClick("5")
            compare(composer.confirmBypass, true, "bypass only asks the pane to confirm")
            compare(stub.permissionMode, "plan")
            mouseClick(menu)
            keyClick(Qt.Key_Escape)
            verify(!menu.open)
            stub.permissionMode = "dontAsk"
            compare(menu.entry.title, "Não perguntar")
        }

        function test_thePickerListsModelsAndTheChoiceReachesTheSession() {
            const composer = make()
            const chip = findChild(composer, "modelChip")
            compare(chip.label, "Sonnet 5.5")
            mouseClick(chip)
            let panel = findChild(composer, "modelPanel")
            verify(panel)
            keyClick("9") // beyond the featured rows: nothing
            keyClick("1")
            compare(stub.calls, ["model:claude-opus-5.5"])
            verify(!composer.showModelPicker)
            compare(chip.label, "Opus 5.5")

            mouseClick(chip)
            panel = findChild(composer, "modelPanel")
            panel.page = "effort"
            keyClick("2") // digits do nothing off the first page
            compare(stub.calls.length, 1)
            keyClick(Qt.Key_Escape)
            compare(panel.page, "main")
            verify(composer.showModelPicker)
            panel.chooseEffort("high")
            compare(panel.page, "main")
            compare(chip.label, "Opus 5.5 · Alto")
            keyClick(Qt.Key_Escape)
            verify(!composer.showModelPicker)
            compare(stub.calls, ["model:claude-opus-5.5", "effort:high"])
        }

        // The panel's model rows on the page shown, by id.
        function shownModelRows(panel, ids) {
            return ids.map(id => findChild(panel, "modelRow:" + id)).filter(row => row && row.visible)
        }
        function pickerEntries(composer) {
            return composer.modelPicker.rows.filter(r => r.kind === "entry")
        }

        function test_thePickerListsTheCatalogueOfAnOwnKeyProvider() {
            stub.modelName = "anthropic/claude-sonnet-5.5"
            stub.effort = ""
            stub.calls = []
            const composer = make()
            composer.modelProvider = "openrouter"
            const entries = pickerEntries(composer)
            compare(entries.length, 29)
            compare(entries.filter(r => r.section === "").map(r => r.id),
                ["anthropic/claude-opus-5.5", "anthropic/claude-fable-5.1", "anthropic/claude-sonnet-5.5", "anthropic/claude-haiku-5.5"])
            compare(entries.filter(r => r.isCurrent).map(r => r.id), ["anthropic/claude-sonnet-5.5"])
            const chip = findChild(composer, "modelChip")
            compare(chip.label, "Sonnet 5.5")

            mouseClick(chip)
            const panel = findChild(composer, "modelPanel")
            const featured = shownModelRows(panel, entries.filter(r => r.section === "").map(r => r.id))
            compare(featured.length, 4)
            verify(featured[2].selected)
            compare(featured.map(row => row.shortcut), ["1", "2", "3", "4"])
            compare(findChild(featured[0], "providerLogo").kind, "claude")
            panel.page = "more"
            wait(0)
            const more = shownModelRows(panel, entries.filter(r => r.section !== "").map(r => r.id))
            compare(more.length, 25)
            const sol = findChild(panel, "modelRow:openai/gpt-6-sol")
            compare(findChild(sol, "providerLogo").kind, "openAI")
            compare(sol.accessibleName, "GPT-6 Sol, gasta ×3 mensagens")
            compare(findChild(findChild(panel, "modelRow:google/gemini-3.1-pro-preview"), "providerLogo").kind, "gemini")
            compare(findChild(findChild(panel, "modelRow:qwen/qwen3.8-flash"), "providerLogo").kind, "monogram")
            sol.activated() // below the scroll's fold at this window size
            compare(stub.calls, ["model:openai/gpt-6-sol"])
            verify(!composer.showModelPicker)
            compare(chip.label, "GPT-6 Sol")
        }

        function test_anOwnKeyProviderWithoutAListOnlyNamesTheModel() {
            stub.modelName = "claude-sonnet-4-5"
            stub.calls = []
            const composer = make()
            composer.modelProvider = "anthropic"
            const chip = findChild(composer, "modelChip")
            verify(!chip.hasEntries)
            compare(chip.label, "claude-sonnet-4-5")
            mouseClick(chip)
            verify(!composer.showModelPicker, "nothing to pick from")
            composer.choice.select("claude-opus-5.5")
            compare(stub.calls, [], "no list, no offer: nothing is sent")
        }

        function test_theSignedInAccountsServiceModels() {
            stub.modelName = "gpt-6-sol"
            stub.effort = "xhigh"
            stub.calls = []
            const composer = make()
            composer.serviceModels = {
                models: [
                    { id: "claude-sonnet-5.5", label: "Claude Sonnet 5.5", provider: "anthropic", group: "advanced" },
                    { id: "gpt-6-sol", label: "GPT-6 Sol", provider: "openai", group: "advanced" },
                    { id: "north-mini-code", label: "North Mini Code", provider: "cohere", group: "advanced", free: true },
                    { id: "lab-1", label: "Lab 1", provider: "tessaly", group: "lab" }
                ],
                defaultId: "claude-sonnet-5.5"
            }
            const entries = pickerEntries(composer)
            compare(entries.map(r => r.id), ["gpt-6-sol", "claude-sonnet-5.5", "lab-1", "north-mini-code"])
            compare(composer.modelPicker.rows.filter(r => r.kind === "section").map(r => r.title), ["Outros", "Grátis"])
            const chip = findChild(composer, "modelChip")
            compare(chip.label, "GPT-6 Sol · Muito alto")

            mouseClick(chip)
            let panel = findChild(composer, "modelPanel")
            compare(shownModelRows(panel, ["gpt-6-sol", "claude-sonnet-5.5"]).length, 2)
            verify(!findChild(panel, "modelRow:claude-opus-5.5"), "a catalogue model the service does not list")
            keyClick("3") // two featured rows: nothing
            compare(stub.calls, [])
            keyClick("2")
            compare(stub.calls, ["model:claude-sonnet-5.5"])
            verify(!composer.showModelPicker)
            composer.choice.select("claude-opus-5.5")
            compare(stub.calls, ["model:claude-sonnet-5.5"], "a model the service does not offer is never sent")

            mouseClick(chip)
            panel = findChild(composer, "modelPanel")
            panel.page = "more"
            wait(0)
            const lab = findChild(panel, "modelRow:lab-1")
            verify(lab && lab.visible)
            compare(findChild(lab, "providerLogo").kind, "", "a provider without a mark: the chip symbol")
            keyClick(Qt.Key_Escape)
            keyClick(Qt.Key_Escape)
            verify(!composer.showModelPicker)
            stub.effort = ""
        }

        function test_panelsExcludeOneAnother() {
            const composer = make()
            const toolbar = findChild(composer, "toolbar")
            mouseClick(findChild(composer, "toolsChip"))
            compare(toolbar.panel, "tools")
            mouseClick(findChild(composer, "folderChip"))
            compare(toolbar.panel, "folder", "another control switches panels")
            mouseClick(findChild(composer, "toolsChip"))
            mouseClick(findChild(composer, "modelChip"))
            verify(composer.showModelPicker)
            compare(toolbar.panel, "", "the model panel closes the toolbar's")
            findChild(composer, "composerField").forceActiveFocus()
            type("/")
            verify(!composer.showModelPicker, "suggestions close the model panel")
            compare(shownTitles(composer).length, 3)
            mouseClick(findChild(composer, "toolsChip"))
            compare(shownTitles(composer), [], "a toolbar panel closes the suggestions")
            compare(toolbar.panel, "tools")
            keyClick(Qt.Key_Escape)
            compare(toolbar.panel, "", "Escape closes the panel")
        }

        function test_droppedFilesAreAttachedOnceAndRemovedTogether() {
            const composer = make()
            composer.app = { project: "/x/proj", scratchDirectory: "/x/ws", recentProjects: [] }
            composer.addFiles(["file:///x/proj/docs/notes.md", "file:///x/other/a.c", "https://example.com/b.c", "file:///x/proj/docs/notes.md"])
            compare(composer.attachments, ["docs/notes.md", "/x/other/a.c"])
            composer.attachments = composer.attachments.concat(["docs/notes.md"])
            composer.removeAttachment("docs/notes.md")
            compare(composer.attachments, ["/x/other/a.c"], "every entry of the path goes")
            keyClick(Qt.Key_Return)
            compare(root.sent, [""], "attachments alone are sent")
        }

        function test_theToolsChipCountsGroupsSwitchedOff() {
            const composer = make()
            const chip = findChild(composer, "toolsChip")
            compare(chip.help, "1 grupo de ferramentas desligado")
            compare(chip.accessibleName, "Ferramentas, 1 desligadas")
            verify(chip.active)
            stub.disabledToolGroups = 3
            compare(chip.help, "3 grupos de ferramentas desligados")
            stub.disabledToolGroups = 0
            compare(chip.help, "Escolher quais ferramentas o modelo pode usar")
            verify(!chip.active)
            stub.disabledToolGroups = 1
        }
    }
}
