import QtQuick
import Zephra

// Lets the items of a list arrive one after another: item `index` waits
// min(index, 12) × 30 ms, then fades in and rises 4 points.
Item {
    id: cascade
    property int index: 0
    default property alias content: body.data
    property bool shown: false

    implicitWidth: body.childrenRect.width
    implicitHeight: body.childrenRect.height

    Item {
        id: body
        anchors.fill: parent
        readonly property bool settled: cascade.shown || ZR.snapshot
        opacity: settled ? 1 : 0
        transform: Translate {
            y: body.settled || ZR.reduceMotion ? 0 : 4
            Behavior on y { enabled: !ZR.snapshot; NumberAnimation { duration: 260; easing.type: Easing.OutBack } }
        }
        Behavior on opacity {
            enabled: !ZR.snapshot
            NumberAnimation { duration: ZR.reduceMotion ? 150 : 200; easing.type: Easing.OutCubic }
        }
    }
    Timer {
        interval: Math.min(cascade.index, 12) * 30
        running: !ZR.snapshot
        onTriggered: cascade.shown = true
    }
}
