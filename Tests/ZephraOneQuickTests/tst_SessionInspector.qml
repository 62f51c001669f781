import QtQuick
import QtTest
import Zephra
import ZephraServices

Item {
    id: root
    width: 300
    height: 900

    SessionInspector { id: inspector; anchors.fill: parent; home: "/home/ana" }

    function findChild(item, name) {
        if (!item)
            return null
        if (item.objectName === name)
            return item
        for (let i = 0; i < item.children.length; ++i) {
            const found = findChild(item.children[i], name)
            if (found)
                return found
        }
        return null
    }

    function files(count) {
        const list = []
        for (let i = 0; i < count; ++i)
            list.push({ path: "src/file" + i + ".cpp", added: i, removed: 1 })
        return list
    }

    SignalSpy { id: openSettings; target: inspector; signalName: "openSettings" }
    MeasuresWideWindow { id: measure }

    TestCase {
        name: "SessionInspector"
        when: windowShown

        function test_changesCountWhatIsNotListed_data() {
            return [
                { tag: "one more", listed: 3, total: 4, text: "+1 arquivo" },
                { tag: "many more", listed: 8, total: 23, text: "+15 arquivos" },
            ]
        }

        function test_changesCountWhatIsNotListed(data) {
            inspector.preview = { project: "/home/ana/app", model: "m", branch: "main",
                                  changes: { kind: "files", total: data.total, files: files(data.listed) } }
            const more = findChild(inspector, "moreFiles")
            verify(more.visible)
            compare(more.text, data.text)
        }

        function test_beforeTheFirstReadingTheDotsShow() {
            inspector.preview = { project: "/home/ana/app", model: "" }
            compare(findChild(inspector, "changesMessage").visible, false)
            verify(!findChild(inspector, "modelRow").visible)
            verify(findChild(inspector, "branchRow").visible === false)
            inspector.preview = { project: "/home/ana/app", model: "m", branch: "main", changes: { kind: "files", files: [] } }
            compare(findChild(inspector, "changesMessage").text, "Sem mudanças")
            verify(findChild(inspector, "modelRow").visible)
        }

        function test_wideFromElevenHundredPoints() {
            verify(!measure.wide) // not measured yet
            measure.width = 1100
            verify(measure.wide)
            measure.width = 1099.5
            verify(!measure.wide)
        }

        function test_connectorsButtonOnlyWhenSomethingNeedsAttention() {
            inspector.preview = { project: "/home/ana/app", connectors: [
                { name: "github", state: "connected", tools: 3 }, { name: "notion", state: "needsLogin" } ] }
            const button = findChild(inspector, "openConnectors")
            verify(button.visible)
            waitForRendering(inspector)
            mouseClick(button)
            compare(openSettings.count, 1)
            compare(openSettings.signalArguments[0][0], "mcp")
            inspector.detached = true
            verify(!button.visible)
            inspector.detached = false
            inspector.preview = { project: "/home/ana/app", connectors: [ { name: "github", state: "connected", tools: 3 } ] }
            verify(!findChild(inspector, "openConnectors").visible)
        }
    }
}
