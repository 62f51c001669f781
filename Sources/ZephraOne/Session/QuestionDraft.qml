import QtQuick

// The answers being given to one question request: chosen options, own
// answers and form texts per question, and the answer map sent back.
// `revision` changes with every edit, for bindings.
QtObject {
    id: draft
    property var questions: []
    property int revision: 0
    property var chosen: []
    property var others: []
    property var texts: []

    function reset() {
        chosen = questions.map(() => [])
        others = questions.map(() => "")
        texts = questions.map(() => "")
        revision++
    }
    onQuestionsChanged: reset()
    Component.onCompleted: reset()

    function isChoice(i) { return !questions[i].kind || questions[i].kind === "choice" }
    // Each reader looks at `questions` before `revision`: a new request
    // resets the draft while the first binding reads it.
    function selected(i) { return questions.length >= 0 && revision >= 0 && chosen[i] ? chosen[i] : [] }
    function otherText(i) { return questions.length >= 0 && revision >= 0 && others[i] !== undefined ? others[i] : "" }
    function text(i) { return questions.length >= 0 && revision >= 0 && texts[i] !== undefined ? texts[i] : "" }

    function toggle(option, i) {
        const options = questions[i] ? questions[i].options || [] : []
        if (option < 0 || option >= options.length)
            return
        if (questions[i].multiSelect) {
            const at = chosen[i].indexOf(option)
            if (at >= 0)
                chosen[i].splice(at, 1)
            else
                chosen[i].push(option)
        } else {
            chosen[i] = [option]
            others[i] = ""
        }
        revision++
    }
    function setOther(value, i) {
        others[i] = value
        if (!questions[i].multiSelect && value.trim() !== "")
            chosen[i] = []
        revision++
    }
    function setText(value, i) {
        texts[i] = value
        revision++
    }
    function isAnswered(i) {
        if (!questions[i] || revision < 0)
            return false
        if (!isChoice(i))
            return texts[i].trim() !== ""
        return chosen[i].length > 0 || others[i].trim() !== ""
    }
    readonly property bool isComplete: {
        if (questions.length < 0 || revision < 0)
            return false
        for (let i = 0; i < questions.length; ++i)
            if (questions[i].required && !isAnswered(i))
                return false
        return true
    }
    function answers() {
        const result = {}
        for (let i = 0; i < questions.length; ++i) {
            if (!isAnswered(i))
                continue
            if (!isChoice(i)) {
                result[questions[i].question] = texts[i].trim()
                continue
            }
            const parts = chosen[i].slice().sort((a, b) => a - b).map(j => questions[i].options[j].label)
            if (others[i].trim() !== "")
                parts.push(others[i].trim())
            result[questions[i].question] = parts.join(", ")
        }
        return result
    }
}
