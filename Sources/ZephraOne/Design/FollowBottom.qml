import QtQuick
import Zephra

// Keeps a Flickable (a ZRScroll, a ListView) pinned to its end while the
// user stays near it: following again within 40 points of the end, no
// longer once the user scrolls up by more than a point. Changing `key` (any
// value) is the signal that content grew.
Item {
    id: follow
    property Flickable flickable
    property var key: undefined
    property bool following: true
    property real lastContentY: 0
    // A key change waits for the content's new height before it scrolls.
    property bool endPending: false
    visible: false

    function scrollToEnd() {
        if (!flickable)
            return
        if (typeof flickable.positionViewAtEnd === "function")
            flickable.positionViewAtEnd()
        else
            flickable.contentY = flickable.originY + Math.max(0, flickable.contentHeight - flickable.height)
    }

    Connections {
        target: follow.flickable
        function onContentYChanged() {
            const f = follow.flickable
            const fromBottom = f.originY + f.contentHeight - (f.contentY + f.height)
            if (fromBottom < 40)
                follow.following = true
            else if (f.contentY < follow.lastContentY - 1) {
                follow.following = false
                follow.endPending = false
            }
            follow.lastContentY = f.contentY
        }
        function onContentHeightChanged() {
            if (follow.endPending && follow.following)
                follow.scrollToEnd()
        }
    }
    onKeyChanged: {
        if (!following)
            return
        endPending = true
        Qt.callLater(scrollToEnd)
    }
    // A snapshot shows the end of a followed list, as a pinned list would.
    Component.onCompleted: if (ZR.snapshot && key !== undefined) Qt.callLater(scrollToEnd)
}
