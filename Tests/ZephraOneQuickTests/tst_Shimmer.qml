import QtQuick
import QtTest
import Zephra
import ZephraServices

Item {
    id: root
    width: 400
    height: 300

    Text {
        id: label
        text: "Carregando modelos…"
        Shimmer { id: shimmer; active: false }
    }
    SkeletonLines { id: skeleton; y: 60; width: 260; count: 3; widths: [0.5, 0.8] }

    function band(item) {
        for (let i = 0; i < item.children.length; ++i) {
            if (item.children[i].objectName === "shimmerBand")
                return item.children[i]
        }
        return null
    }

    TestCase {
        name: "Shimmer"
        when: windowShown

        function cleanup() {
            ViewEnvironment.reduceMotion = false
            ViewEnvironment.snapshot = false
            shimmer.active = false
        }

        function test_runsOnlyWhileActive() {
            verify(!shimmer.running)
            verify(!band(shimmer).visible)
            compare(shimmer.offset, -1)
            shimmer.active = true
            verify(shimmer.running)
            verify(band(shimmer).visible)
            tryVerify(() => shimmer.offset > -1, 3000)
            // The band stays within the text it decorates.
            verify(shimmer.clip)
            compare(shimmer.width, label.width)
            shimmer.active = false
            verify(!shimmer.running)
            compare(shimmer.offset, -1)
        }

        function test_stillUnderReducedMotionAndInSnapshots() {
            shimmer.active = true
            ViewEnvironment.reduceMotion = true
            verify(!shimmer.running)
            verify(!band(shimmer).visible)
            compare(shimmer.offset, -1)
            ViewEnvironment.reduceMotion = false
            ViewEnvironment.snapshot = true
            verify(!shimmer.running)
            verify(!band(shimmer).visible)
        }

        function test_skeletonBarsShareOneBand() {
            const bars = Array.from(skeleton.children).filter(child => child.shine !== undefined)
            compare(bars.length, 3)
            compare(bars.map(bar => bar.width / skeleton.width), [0.5, 0.8, 0.5])
            const first = bars[0].shine
            verify(first.running)
            tryVerify(() => first.offset > -0.9, 3000)
            for (const bar of bars.slice(1)) {
                verify(!bar.shine.running)
                compare(bar.shine.phase, first.offset)
                // One band over the whole stack: each bar shows it where the stack has it.
                compare(band(bar.shine).width, 0.6 * skeleton.width)
                compare(band(bar.shine).y, -bar.y)
            }
            compare(skeleton.Accessible.name, "Carregando")
        }
    }
}
