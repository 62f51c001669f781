import QtQuick
import Zephra
import ZephraServices

// Speaks the session's announcements through the screen reader. Qt Quick has
// no announcement call, so this is a live region: an alert whose accessible
// name is the announcement. Each announcement hides it, renames it and shows
// it again; over AT-SPI that is an alert coming into view, which screen
// readers read out. It draws nothing and takes no input.
Item {
    id: live
    // The session view model; anything else (a fixture's map) announces nothing.
    property var session: null
    readonly property string text: announcer.text
    width: 1
    height: 1

    function announce(text) { announcer.announce(text) }

    SessionAnnouncer {
        id: announcer
        session: typeof live.session === "object" && live.session !== null && typeof live.session.objectName === "string" ? live.session : null
    }

    Item {
        objectName: "liveAnnouncement"
        anchors.fill: parent
        visible: announcer.text !== ""
        Accessible.role: Accessible.AlertMessage
        Accessible.name: announcer.text
        Accessible.description: ""
    }
}
