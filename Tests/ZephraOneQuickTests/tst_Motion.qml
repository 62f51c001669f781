import QtQuick
import QtTest
import Zephra
import ZephraServices

Item {
    id: root
    width: 400
    height: 300

    MotionValue { id: cardMotion; curve: Motion.card }
    MotionValue { id: toastMotion; curve: Motion.toastOut; target: 1 }

    Component {
        id: enterComponent
        Enter { width: 100; height: 40; Rectangle { width: 100; height: 40; color: ZR.primary } }
    }
    Component {
        id: cascadeComponent
        Cascade { index: 3; width: 100; height: 40; Rectangle { width: 100; height: 40; color: ZR.primary } }
    }
    Component {
        id: chromeComponent
        FieldChrome { width: 200; height: 40 }
    }

    TestCase {
        name: "Motion"
        when: windowShown

        function cleanup() {
            ViewEnvironment.reduceMotion = false
            ViewEnvironment.snapshot = false
            cardMotion.jump(0)
        }

        function offset(item) {
            return item.children[0].transform[0].y
        }

        function test_everyMotionHasASpringAndAReducedEaseOut() {
            const table = [
                { motion: Motion.card, reduced: 200 },
                { motion: Motion.menu, reduced: 120 },
                { motion: Motion.field, reduced: 120 },
                { motion: Motion.cascade, reduced: 150 },
                { motion: Motion.enter, reduced: 150 },
            ]
            for (const row of table) {
                verify(row.motion.spring > 0)
                verify(row.motion.damping > 0 && row.motion.damping < 1) // SpringAnimation clamps at 1
                compare(row.motion.reducedDuration, row.reduced)
            }
            // The menu spring is stiffer than the card's.
            verify(Motion.menu.spring > Motion.card.spring)
            compare(Motion.toastOut.spring, 0)
            compare(Motion.toastOut.duration, 350)
        }

        function test_aSpringMovesThenSettlesOnTheTarget() {
            cardMotion.target = 1
            verify(cardMotion.value < 1) // on its way, not there at once
            tryCompare(cardMotion, "value", 1, 3000)
        }

        // Jumping to the value a motion is already heading for stops it there
        // at once, on either curve.
        function test_aJumpToTheTargetStopsTheMotion_data() {
            return [{ tag: "spring", reduce: false }, { tag: "ease-out", reduce: true }]
        }
        function test_aJumpToTheTargetStopsTheMotion(data) {
            ViewEnvironment.reduceMotion = data.reduce
            cardMotion.target = 1
            tryVerify(() => cardMotion.value > 0.1 && cardMotion.value < 0.9, 3000)
            cardMotion.jump(1)
            compare(cardMotion.value, 1)
            verify(!cardMotion.moving)
            cardMotion.target = 0 // and follows the target again with its motion
            verify(cardMotion.value > 0)
            tryCompare(cardMotion, "moving", false, 3000)
            compare(cardMotion.value, 0)
        }

        function test_aMotionWithoutSpringEases() {
            toastMotion.target = 0
            verify(toastMotion.value > 0)
            tryCompare(toastMotion, "value", 0, 3000)
        }

        function test_stillSnapshotsJumpToTheTarget() {
            ViewEnvironment.snapshot = true
            cardMotion.target = 1
            compare(cardMotion.value, 1)
            const enter = createTemporaryObject(enterComponent, root)
            compare(enter.children[0].opacity, 1)
            compare(offset(enter), 0)
            const cascade = createTemporaryObject(cascadeComponent, root)
            compare(cascade.children[0].opacity, 1)
            compare(offset(cascade), 0)
        }

        function test_enterRisesIntoPlace() {
            const enter = createTemporaryObject(enterComponent, root)
            compare(enter.children[0].opacity, 0)
            compare(offset(enter), 8)
            tryCompare(enter.children[0], "opacity", 1, 3000)
            tryCompare(enter.children[0].transform[0], "y", 0, 3000)
        }

        function test_reducedMotionFadesWithoutMoving() {
            ViewEnvironment.reduceMotion = true
            const enter = createTemporaryObject(enterComponent, root)
            const cascade = createTemporaryObject(cascadeComponent, root)
            let offsets = []
            enter.children[0].opacityChanged.connect(() => offsets.push(offset(enter)))
            cascade.children[0].opacityChanged.connect(() => offsets.push(offset(cascade)))
            compare(offset(enter), 0)
            compare(offset(cascade), 0)
            tryCompare(enter.children[0], "opacity", 1, 3000)
            tryCompare(cascade.children[0], "opacity", 1, 3000)
            verify(offsets.length >= 2)
            verify(offsets.every(y => y === 0)) // faded in, never moved
        }

        function test_fieldChromeRingAndGlowMoveTogether() {
            const chrome = createTemporaryObject(chromeComponent, root)
            const border = chrome.children[1].border
            compare(border.width, 1)
            compare(chrome.children[0].opacity, 0)
            chrome.focused = true
            tryCompare(chrome, "focusAmount", 1, 3000)
            compare(border.width, 1.5)
            compare(border.color, ZR.ring)
            compare(chrome.children[0].opacity, 1)
            ViewEnvironment.reduceMotion = true
            chrome.focused = false
            verify(chrome.focusAmount > 0) // a short ease-out, not a jump
            tryCompare(chrome, "focusAmount", 0, 3000)
            compare(border.color, ZR.border)
        }
    }
}
