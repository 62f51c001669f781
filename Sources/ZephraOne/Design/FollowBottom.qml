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
    // Moves before the first turn of the event loop are the view placing
    // its content (a list's header, its first rows), not the user's.
    property real lastContentY: NaN
    property bool armed: false
    function arm() {
        if (flickable)
            lastContentY = flickable.contentY
        armed = true
    }
    // A key change waits for the content's new height before it scrolls.
    property bool endPending: false
    visible: false

    function scrollToEnd() {
        if (!flickable)
            return
        // A ListView first lays out its last rows, which settles its
        // estimated height; then the end is where the content ends.
        if (typeof flickable.positionViewAtEnd === "function")
            flickable.positionViewAtEnd()
        flickable.contentY = flickable.originY + Math.max(0, flickable.contentHeight - flickable.height)
    }

    Connections {
        target: follow.flickable
        function onContentYChanged() {
            const f = follow.flickable
            const fromBottom = f.originY + f.contentHeight - (f.contentY + f.height)
            if (fromBottom < 40)
                follow.following = true
            else if (follow.armed && f.contentY < follow.lastContentY - 1) {
                follow.following = false
                follow.endPending = false
            }
            follow.lastContentY = f.contentY
        }
        // A ListView lays out rows while the user's move is applied, before
        // the move is reported: a view just moved up is not pulled back.
        function onContentHeightChanged() {
            if (follow.endPending && follow.following
                && (isNaN(follow.lastContentY) || follow.flickable.contentY >= follow.lastContentY - 1))
                follow.scrollToEnd()
        }
    }
    // The user may scroll up before a queued move runs.
    function followToEnd() {
        if (following)
            scrollToEnd()
    }
    // An owner without a key (ZRScroll's alias reports one unset key when it
    // is made) stays where its content starts.
    onKeyChanged: {
        if (key === undefined || !following)
            return
        endPending = true
        Qt.callLater(followToEnd)
    }
    // A snapshot shows the end of a followed list, as a pinned list would.
    Component.onCompleted: {
        Qt.callLater(arm)
        if (ZR.snapshot && key !== undefined)
            Qt.callLater(scrollToEnd)
    }
}
