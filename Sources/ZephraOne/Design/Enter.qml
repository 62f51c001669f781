import QtQuick
import Zephra

// Lets one block arrive: it fades in and rises 8 points with the enter motion
// when it first shows (a fade alone when motion is reduced). Snapshots and
// `active: false` (the design's `enabled`, a name every Item has) show it in place at once.
Item {
    id: enter
    property bool active: true
    default property alias content: body.data
    property bool shown: false

    implicitWidth: body.childrenRect.width
    implicitHeight: body.childrenRect.height

    property MotionValue arrival: MotionValue {
        curve: Motion.enter
        target: enter.shown || !enter.active || Motion.still ? 1 : 0
    }

    Item {
        id: body
        anchors.fill: parent
        opacity: Math.min(1, enter.arrival.value)
        transform: Translate { y: Motion.reduce ? 0 : 8 * (1 - enter.arrival.value) }
    }
    Component.onCompleted: if (active) Qt.callLater(() => enter.shown = true)
}
