import QtQuick
import QtTest
import Zephra

Item {
    width: 300
    height: 200

    property int rows: 40

    ZRScroll {
        id: scroll
        anchors.fill: parent
        followBottom: parent.rows
        Column {
            Repeater {
                model: rows
                Rectangle { width: 300; height: 20; color: index % 2 ? "#ddd" : "#bbb" }
            }
        }
    }

    // A list that does not follow its end starts at its top.
    ZRScroll {
        id: still
        anchors.fill: parent
        Column {
            Repeater {
                model: 40
                Rectangle { width: 300; height: 20 }
            }
        }
    }

    TestCase {
        name: "ZRScroll"
        when: windowShown

        function atEnd() { return Math.abs(scroll.contentY - (scroll.contentHeight - scroll.height)) < 1 }

        function test_followsTheBottomUntilTheUserScrollsUp() {
            rows = 41
            tryVerify(atEnd)
            verify(scroll.following)

            scroll.contentY = scroll.contentY - 300 // the user scrolls up
            verify(!scroll.following)
            const kept = scroll.contentY
            rows = 45
            wait(50)
            compare(scroll.contentY, kept)

            scroll.contentY = scroll.contentHeight - scroll.height - 10 // back near the end
            verify(scroll.following)
            rows = 50
            tryVerify(atEnd)
        }

        function test_aListWithoutAKeyStaysAtItsTop() {
            wait(50)
            compare(still.contentY, 0)
            verify(still.contentHeight > still.height)
        }

        function test_aOnePointMoveUpKeepsFollowing() {
            rows = 60
            tryVerify(atEnd)
            scroll.contentY = scroll.contentY - 1
            verify(scroll.following)
        }
    }
}
