import QtQuick
import Zephra

// The scroll container of lists and transcripts: no scroll bars, and when
// `followBottom` is set, a list pinned to its end while the user stays near
// it. Changing `followBottom` (any value) is the signal that content grew.
Flickable {
    id: scroll
    property alias followBottom: follow.key
    property alias following: follow.following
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

    FollowBottom {
        id: follow
        flickable: scroll
    }

    function scrollToEnd() {
        follow.scrollToEnd()
    }
}
