import QtQuick
import QtTest
import Zephra

Item {
    id: root
    width: 800
    height: 500

    property var answers: []

    Component {
        id: cardComponent
        ApprovalSheet {
            decide: allow => root.answers.push(allow ? "allow" : "deny")
        }
    }

    TestCase {
        name: "ApprovalSheet"
        when: windowShown

        function make(properties) {
            root.answers = []
            const card = createTemporaryObject(cardComponent, root, properties)
            tryVerify(() => card.activeFocus)
            return card
        }
        function request(extra) {
            return Object.assign({ id: "r1", tool: "Bash", detail: "make test", reason: "Rodar os testes." }, extra || {})
        }

        function test_keyboardAnswersOnce_data() {
            return [
                { tag: "inline: Ctrl+Return allows", inline: true, key: Qt.Key_Return, modifiers: Qt.ControlModifier, answer: "allow" },
                { tag: "inline: Return alone does nothing", inline: true, key: Qt.Key_Return, modifiers: Qt.NoModifier, answer: undefined },
                { tag: "inline: Escape denies", inline: true, key: Qt.Key_Escape, modifiers: Qt.NoModifier, answer: "deny" },
                { tag: "sheet: Return allows", inline: false, key: Qt.Key_Return, modifiers: Qt.NoModifier, answer: "allow" },
                { tag: "sheet: Escape denies", inline: false, key: Qt.Key_Escape, modifiers: Qt.NoModifier, answer: "deny" },
            ]
        }
        function test_keyboardAnswersOnce(data) {
            const card = make({ request: request(), inline: data.inline })
            keyClick(data.key, data.modifiers)
            keyClick(data.key, data.modifiers)
            keyClick(Qt.Key_Escape)
            compare(root.answers.length, 1)
            compare(root.answers[0], data.answer === undefined ? "deny" : data.answer)
        }

        function test_mouseAnswersOnce() {
            const card = make({ request: request() })
            const allow = findChild(card, "allow")
            mouseClick(allow)
            mouseClick(allow)
            mouseClick(findChild(card, "deny"))
            compare(root.answers, ["allow"])
            // A new request is answered afresh.
            card.request = request({ id: "r2" })
            mouseClick(findChild(card, "deny"))
            compare(root.answers, ["allow", "deny"])
        }

        function test_moreChoicesOnlyWithARule() {
            const plain = make({ request: request() })
            verify(!findChild(plain, "more").visible)
            const withRule = make({ request: request({ sessionRule: "Bash(make:*)" }), allowForSession: () => {}, allowAlways: () => {} })
            verify(findChild(withRule, "more").visible)
        }

        function test_aCutDetailCanBeReadWhole() {
            const whole = "echo " + "x".repeat(9995)
            const card = make({ request: request({ detail: whole, displayDetail: whole.slice(0, 4000) + "\n… (+6000 caracteres)" }) })
            const more = findChild(card, "showAll")
            verify(more.visible)
            verify(card.isCut)
            mouseClick(more)
            verify(card.showAll)
            verify(!findChild(card, "showAll").visible || card.showAll)
            const brief = make({ request: request() })
            verify(!findChild(brief, "showAll").visible)
        }
    }
}
