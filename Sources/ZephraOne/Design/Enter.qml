import QtQuick
import Zephra

// Lets one block arrive: it fades in and rises 8 points when it first shows.
// Snapshots and `active: false` (the design's `enabled`, a name every Item has) show it in place at once.
Item {
    id: enter
    property bool active: true
    default property alias content: body.data
    property bool shown: false

    implicitWidth: body.childrenRect.width
    implicitHeight: body.childrenRect.height

    Item {
        id: body
        anchors.fill: parent
        readonly property bool settled: enter.shown || !enter.active || ZR.snapshot
        opacity: settled ? 1 : 0
        transform: Translate {
            y: body.settled || ZR.reduceMotion ? 0 : 8
            Behavior on y { enabled: !ZR.snapshot; NumberAnimation { duration: 260; easing.type: Easing.OutBack } }
        }
        Behavior on opacity {
            enabled: !ZR.snapshot
            NumberAnimation { duration: ZR.reduceMotion ? 150 : 260; easing.type: Easing.OutCubic }
        }
    }
    Component.onCompleted: if (active) shown = true
}
