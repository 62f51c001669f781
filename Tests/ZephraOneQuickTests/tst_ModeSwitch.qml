import QtQuick
import QtTest
import Zephra
import ZephraServices

Item {
    id: root
    width: 400
    height: 100

    Component {
        id: switchComponent
        // Bound as the root view binds it: a click writes the mode back.
        ModeSwitch {
            id: modeSwitch
            onChosen: mode => modeSwitch.mode = mode
        }
    }

    TestCase {
        name: "ModeSwitch"
        when: windowShown

        function cleanup() {
            ViewEnvironment.reduceMotion = false
            ViewEnvironment.snapshot = false
        }

        function segment(modeSwitch, mode) { return findChild(modeSwitch, "mode-" + mode) }

        function verifyRest(modeSwitch, selected) {
            for (const mode of ["chat", "code", "studio"]) {
                const option = segment(modeSwitch, mode)
                const lit = mode === selected ? 1 : 0
                compare(option.lit.value, lit, mode)
                compare(findChild(option, "selectionCapsule").opacity, lit, mode)
                compare(findChild(option, "selectionCapsule").visible, lit === 1, mode)
                compare(findChild(option, "selectionShadow").visible, lit === 1, mode)
                compare(findChild(option, "selectedIcon").visible, lit === 1, mode)
                compare(option.Accessible.checked, lit === 1, mode)
            }
        }

        function test_theSelectionFollowsTheModeAtRest_data() {
            return [{ tag: "chat", mode: "chat" }, { tag: "code", mode: "code" }, { tag: "studio", mode: "studio" }]
        }
        function test_theSelectionFollowsTheModeAtRest(data) {
            const modeSwitch = createTemporaryObject(switchComponent, root, { mode: data.mode })
            verifyRest(modeSwitch, data.mode)
        }

        // A mode written from elsewhere (the services hub) moves the selection
        // without a click, and at once.
        function test_aModeSetFromOutsideMovesTheSelectionAtOnce() {
            const modeSwitch = createTemporaryObject(switchComponent, root, { mode: "code" })
            modeSwitch.mode = "studio"
            verifyRest(modeSwitch, "studio")
        }

        // A click moves the selection with the standard spring: the new
        // segment lights up and the old one fades, both still on their way
        // right after the click, then at rest on the new mode.
        function test_aClickMovesTheSelectionWithTheStandardSpring() {
            const modeSwitch = createTemporaryObject(switchComponent, root, { mode: "code" })
            const chosen = segment(modeSwitch, "chat").lit
            const left = segment(modeSwitch, "code").lit
            compare(chosen.curve, Motion.standard)
            verify(!chosen.eases)
            modeSwitch.choose("chat")
            compare(modeSwitch.mode, "chat")
            compare(chosen.target, 1)
            verify(chosen.value < 1, chosen.value)
            verify(left.value > 0, left.value)
            tryVerify(() => !chosen.moving && !left.moving, 3000)
            verifyRest(modeSwitch, "chat")
        }

        // With reduced motion a click eases out: the capsule passes through
        // in-between opacities, only ever brighter, and never beyond full as a
        // spring would.
        function test_reducedMotionEasesTheSelection() {
            ViewEnvironment.reduceMotion = true
            const modeSwitch = createTemporaryObject(switchComponent, root, { mode: "code" })
            const chosen = segment(modeSwitch, "studio").lit
            verify(chosen.eases)
            compare(Motion.standard.reducedDuration, 200)
            let values = []
            chosen.valueChanged.connect(() => values.push(chosen.value))
            mouseClick(segment(modeSwitch, "studio"))
            compare(modeSwitch.mode, "studio")
            tryVerify(() => !chosen.moving, 3000)
            verify(values.some(v => v > 0 && v < 1), JSON.stringify(values))
            verify(values.every((v, i) => v <= 1 && (i === 0 || v >= values[i - 1])), JSON.stringify(values))
            verifyRest(modeSwitch, "studio")
        }

        function test_aSnapshotNeverAnimatesAClick() {
            ViewEnvironment.snapshot = true
            const modeSwitch = createTemporaryObject(switchComponent, root, { mode: "code" })
            modeSwitch.choose("studio")
            verifyRest(modeSwitch, "studio")
        }
    }
}
