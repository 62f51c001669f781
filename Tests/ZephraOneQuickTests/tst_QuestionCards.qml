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

    // A recogniser the test speaks through: a start listens at once; `hear`
    // writes the words after the input's text, as the dictation model does.
    component StandInDictation: QtObject {
        property bool isListening: false
        property bool isStarting: false
        property var errorMessage: null
        property string base: ""
        property var write: null
        function startAppending(text, update) {
            base = text
            write = update
            isStarting = true
            isListening = true
            isStarting = false
            root.reports.push("start")
        }
        function stopListening() {
            if (isListening)
                root.reports.push("stop")
            isListening = false
        }
        function hear(words) { write(base === "" ? words : base + " " + words) }
    }
    Component { id: dictationComponent; StandInDictation {} }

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

        function dictatingCard() {
            const dictation = createTemporaryObject(dictationComponent, root)
            const card = make(fields)
            card.dictation = dictation
            return card
        }

        function test_oneInputDictatesAndTheOthersWait() {
            const card = dictatingCard()
            const mics = [findChild(card, "mic0"), findChild(card, "mic1"), findChild(card, "mic2")]
            for (const mic of mics) {
                compare(mic.Accessible.name, "Responder por voz")
                verify(mic.enabled)
            }
            mouseClick(findChild(card, "input0"))
            keyClick(Qt.Key_A)
            mouseClick(mics[0])
            compare(card.dictating, "text:0")
            card.dictation.hear("banana")
            compare(card.draft.text(0), "a banana")
            compare(findChild(card, "input0").text, "a banana")
            verify(!findChild(card, "input0").enabled, "the dictated input takes no typing")
            verify(findChild(card, "input2").enabled)
            compare(mics[0].Accessible.name, "Parar o ditado")
            verify(mics[0].enabled)
            for (const other of [mics[1], mics[2]]) {
                verify(!other.enabled)
                compare(other.opacity, 0.4)
            }
            mouseClick(mics[0])
            verify(!card.dictation.isListening)
            compare(card.dictating, "")
            verify(findChild(card, "input0").enabled)
            for (const mic of mics)
                compare(mic.opacity, 1)
        }

        function test_ownAnswerDictatesIntoItsChoice() {
            const card = dictatingCard()
            mouseClick(findChild(card, "mic1"))
            compare(card.dictating, "other:1")
            card.dictation.hear("Busca")
            compare(card.draft.otherText(1), "Busca")
        }

        function test_sendingStopsTheDictationFirst() {
            const card = dictatingCard()
            mouseClick(findChild(card, "chip1_0"))
            mouseClick(findChild(card, "mic0"))
            card.dictation.hear("loja")
            root.reports = []
            mouseClick(findChild(card, "send"))
            compare(root.reports, ["stop", { "Nome": "loja", "Recursos": "Login" }])
        }

        function test_theCardGoingStopsTheDictation() {
            const dictation = createTemporaryObject(dictationComponent, root)
            const card = formComponent.createObject(root, { request: { id: "gone", questions: fields }, dictation: dictation })
            mouseClick(findChild(card, "mic2"))
            verify(dictation.isListening)
            card.destroy()
            tryVerify(() => !dictation.isListening)
        }

        function test_withoutARecogniserTheCardSaysSoUnderTheFields() {
            // The system recogniser: none for Brazilian Portuguese here.
            const card = make(fields)
            const error = findChild(card, "dictationError")
            verify(!error.visible)
            mouseClick(findChild(card, "mic0"))
            verify(card.dictation)
            tryVerify(() => error.visible)
            compare(error.text, "O reconhecimento de fala está indisponível para o português neste computador.")
            tryCompare(card, "dictating", "")
            verify(findChild(card, "input0").enabled)
            verify(findChild(card, "mic1").enabled)
            // Another start clears the line until it fails again.
            mouseClick(findChild(card, "mic1"))
            tryVerify(() => error.visible)
            tryCompare(card, "dictating", "")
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
