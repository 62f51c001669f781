import QtQuick
import QtTest
import Zephra
import ZephraServices

Item {
    id: root
    width: 1000
    height: 600

    Component {
        id: splitComponent
        ZRSplitLayout {
            anchors.fill: parent
            sidebar: Component { Item {} }
            content: Component { Item {} }
        }
    }

    TestCase {
        name: "ZRSplitLayout"
        when: windowShown

        function cleanup() {
            ViewEnvironment.reduceMotion = false
        }

        // With reduced motion the sidebar eases in: it passes through widths
        // in between and never goes beyond its width, as a spring would.
        function test_reducedMotionShowsTheSidebarWithAnEaseOut() {
            ViewEnvironment.reduceMotion = true
            const split = createTemporaryObject(splitComponent, root, { collapsed: true })
            const column = findChild(split, "sidebarColumn")
            compare(column.width, 0)
            let widths = []
            column.widthChanged.connect(() => widths.push(column.width))
            split.collapsed = false
            tryCompare(column, "width", split.sidebarWidth)
            verify(widths.some(w => w > 0 && w < split.sidebarWidth), JSON.stringify(widths))
            verify(widths.every(w => w <= split.sidebarWidth), JSON.stringify(widths))
        }

        function test_aHiddenSidebarTakesNoInput() {
            const split = createTemporaryObject(splitComponent, root, { collapsed: false })
            split.collapsed = true
            const column = findChild(split, "sidebarColumn")
            verify(!column.enabled)
            tryCompare(column, "width", 0)
        }
    }
}
