import QtQuick
import QtTest
import Zephra

Item {
    id: root
    width: 700
    height: 600

    property var reports: []

    readonly property var single: ({ question: "Qual banco?", options: [{ label: "PostgreSQL", description: "" }, { label: "SQLite", description: "" }, { label: "Redis", description: "" }, { label: "Outro", description: "" }], multiSelect: false })
    readonly property var multi: ({ question: "Quais testes?", options: [{ label: "Unidade" }, { label: "Integração" }, { label: "Carga" }], multiSelect: true })

    Component {
        id: questionComponent
        QuestionCard { width: 600; answer: value => root.reports.push(value) }
    }
    Component {
        id: formComponent
        FormCard { width: 560; answer: value => root.reports.push(value) }
    }

    TestCase {
        name: "QuestionCard"
        when: windowShown

        function make(questions) {
            root.reports = []
            const card = createTemporaryObject(questionComponent, root, { request: { id: "q" + Math.random(), questions: questions } })
            tryVerify(() => card.activeFocus)
            return card
        }

        function test_numberKeysChooseAndReturnSends() {
            const card = make([root.single])
            keyClick(Qt.Key_Return) // nothing chosen yet: nothing happens
            compare(root.reports.length, 0)
            keyClick(Qt.Key_0)
            keyClick(Qt.Key_7)
            compare(card.draft.selected(0).length, 0)
            keyClick(Qt.Key_2)
            compare(card.draft.selected(0), [1])
            keyClick(Qt.Key_Return)
            compare(root.reports, [{ "Qual banco?": "SQLite" }])
        }

        function test_pagingKeepsAnswersAndSendsOnlyAnswered() {
            const card = make([root.multi, root.single, root.single])
            keyClick(Qt.Key_3)
            keyClick(Qt.Key_1)
            keyClick(Qt.Key_Return) // to the second question, focus back on the card
            compare(card.index, 1)
            verify(card.activeFocus)
            card.index = 2
            keyClick(Qt.Key_1)
            card.index = 0
            compare(card.draft.selected(0), [2, 0])
            card.index = 2
            keyClick(Qt.Key_Return)
            compare(root.reports, [{ "Quais testes?": "Unidade, Carga", "Qual banco?": "PostgreSQL" }])
        }

        function test_ownAnswerReplacesASingleChoice() {
            const card = make([root.single])
            mouseClick(findChild(card, "option0"))
            compare(card.draft.selected(0), [0])
            const field = findChild(card, "otherField")
            mouseClick(field)
            keyClick(Qt.Key_2) // typed into the field, not a choice
            compare(card.draft.selected(0), [])
            compare(card.draft.otherText(0), "2")
            keyClick(Qt.Key_Return)
            compare(root.reports, [{ "Qual banco?": "2" }])
        }

        function test_escapeAndSkipReportNothing() {
            let card = make([root.single])
            keyClick(Qt.Key_1)
            keyClick(Qt.Key_Escape)
            compare(root.reports, [null])
            card = make([root.single])
            mouseClick(findChild(card, "skip"))
            compare(root.reports, [null])
        }
    }

    TestCase {
        name: "FormCard"
        when: windowShown

        function make(questions) {
            root.reports = []
            return createTemporaryObject(formComponent, root, { request: { id: "f" + Math.random(), questions: questions } })
        }
        readonly property var fields: [
            { question: "Nome", kind: "text", required: true, form: true },
            { question: "Recursos", kind: "choice", options: [{ label: "Login" }, { label: "Carrinho" }], multiSelect: true, required: true, form: true },
            { question: "Notas", kind: "longText", required: false, form: true },
        ]

        function test_sendMarksTheFirstMissingFieldThenSends() {
            const card = make(fields)
            mouseClick(findChild(card, "send"))
            compare(card.missing, 0)
            compare(root.reports.length, 0)
            mouseClick(findChild(card, "input0"))
            keyClick(Qt.Key_A)
            mouseClick(findChild(card, "send"))
            compare(card.missing, 1)
            // Blank own text does not answer a choice.
            mouseClick(findChild(card, "input1"))
            keyClick(Qt.Key_Space)
            mouseClick(findChild(card, "send"))
            compare(card.missing, 1)
            mouseClick(findChild(card, "chip1_1"))
            mouseClick(findChild(card, "chip1_0"))
            mouseClick(findChild(card, "send"))
            compare(card.missing, -1)
            compare(root.reports, [{ "Nome": "a", "Recursos": "Login, Carrinho" }])
        }

        function test_allOptionalSendsAnEmptyAnswer() {
            const card = make([{ question: "Notas", kind: "text", required: false, form: true }])
            mouseClick(findChild(card, "send"))
            compare(root.reports, [{}])
        }

        function test_escapeSkips() {
            const card = make(fields)
            mouseClick(findChild(card, "input0"))
            keyClick(Qt.Key_B)
            keyClick(Qt.Key_Escape)
            compare(root.reports, [null])
        }
    }
}
