import QtQuick
import Zephra

// The scroll container of lists and transcripts: no scroll bars, and when
// `followBottom` is set, a list pinned to its end while the user stays near
// it. Changing `followBottom` (any value) is the signal that content grew.
Flickable {
    id: scroll
    property var followBottom: undefined
    property bool following: true
    property real lastContentY: 0
    // A key change waits for the content's new height before it scrolls.
    property bool endPending: false
    default property alias content: body.data

    contentWidth: width
    contentHeight: body.childrenRect.height
    clip: true
    interactive: !ZR.snapshot
    boundsBehavior: Flickable.StopAtBounds

    Item {
        id: body
        width: scroll.width
        height: childrenRect.height
    }

    function scrollToEnd() {
        contentY = Math.max(0, contentHeight - height)
    }

    onContentYChanged: {
        const fromBottom = contentHeight - (contentY + height)
        if (fromBottom < 40)
            following = true
        else if (contentY < lastContentY - 1) {
            following = false
            endPending = false
        }
        lastContentY = contentY
    }
    onFollowBottomChanged: {
        if (!following)
            return
        endPending = true
        Qt.callLater(scrollToEnd)
    }
    onContentHeightChanged: if (endPending && following) scrollToEnd()
    // A snapshot shows the end of a followed list, as a pinned list would.
    Component.onCompleted: if (ZR.snapshot && followBottom !== undefined) Qt.callLater(scrollToEnd)
}
