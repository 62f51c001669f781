import QtQuick
import Zephra

// Lets the items of a list arrive one after another: item `index` waits
// min(index, 12) × 30 ms, then fades in and rises 4 points with the cascade
// motion (a fade alone when motion is reduced).
Item {
    id: cascade
    property int index: 0
    default property alias content: body.data
    property bool shown: false

    implicitWidth: body.childrenRect.width
    implicitHeight: body.childrenRect.height

    property MotionValue arrival: MotionValue { curve: Motion.cascade; target: cascade.shown || Motion.still ? 1 : 0 }

    Item {
        id: body
        anchors.fill: parent
        opacity: Math.min(1, cascade.arrival.value)
        transform: Translate { y: Motion.reduce ? 0 : 4 * (1 - cascade.arrival.value) }
    }
    Timer {
        interval: Math.min(cascade.index, 12) * 30
        running: !Motion.still
        onTriggered: cascade.shown = true
    }
}
