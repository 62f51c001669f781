import QtQuick
import QtTest
import Zephra

Item {
    id: root
    width: 700
    height: 500

    property var decisions: []

    Component {
        id: trustComponent
        TrustSheet { folder: "/home/ana/projetos/loja"; decide: (trust, remember) => root.decisions.push([trust, remember]) }
    }
    Component {
        id: skillsComponent
        ClaudeSkillsSheet { count: 3; decide: use => root.decisions.push(use) }
    }

    TestCase {
        name: "TrustSheets"
        when: windowShown

        function init() { root.decisions = [] }

        function test_untilArmedOnlyOpeningWithoutTrustAnswers() {
            const sheet = createTemporaryObject(trustComponent, root)
            sheet.forceActiveFocus()
            verify(!sheet.armed)
            verify(!findChild(sheet, "trustAndRemember").enabled)
            verify(!findChild(sheet, "trustOnce").enabled)
            mouseClick(findChild(sheet, "trustAndRemember"))
            compare(root.decisions, [])
            keyClick(Qt.Key_Return)
            compare(root.decisions, [[false, false]])
        }

        function test_armedEveryAnswerReachesTheModelAtEachClick() {
            const sheet = createTemporaryObject(trustComponent, root, { armed: true })
            mouseClick(findChild(sheet, "trustAndRemember"))
            mouseClick(findChild(sheet, "trustOnce"))
            mouseClick(findChild(sheet, "openUntrusted"))
            mouseClick(findChild(sheet, "openUntrusted")) // the model ignores a late second answer
            compare(root.decisions, [[true, true], [true, false], [false, false], [false, false]])
        }

        function test_theTitleNamesOnlyTheFolderAndEscapeDismisses() {
            const sheet = createTemporaryObject(trustComponent, root)
            compare(sheet.folderName, "loja")
            let dismissed = 0
            sheet.dismissed.connect(() => dismissed++)
            sheet.forceActiveFocus()
            keyClick(Qt.Key_Escape)
            compare(dismissed, 1)
            compare(root.decisions, [])
        }

        function test_theSkillsTitleCountsAndAProblemShows() {
            const data = [
                { count: 1, problem: "", title: "Achamos 1 skill do Claude neste computador" },
                { count: 3, problem: "Sem permissão", title: "Achamos 3 skills do Claude neste computador" },
            ]
            for (const entry of data) {
                const sheet = createTemporaryObject(skillsComponent, root, { count: entry.count, problem: entry.problem })
                compare(sheet.Accessible.name, entry.title)
                compare(findChild(sheet, "problem").visible, entry.problem !== "")
            }
        }

        function test_theSkillsSheetAnswersButNeverDismisses() {
            const sheet = createTemporaryObject(skillsComponent, root)
            sheet.forceActiveFocus()
            keyClick(Qt.Key_Escape)
            compare(root.decisions, [])
            keyClick(Qt.Key_Return)
            mouseClick(findChild(sheet, "notNow"))
            compare(root.decisions, [true, false])
        }
    }
}
