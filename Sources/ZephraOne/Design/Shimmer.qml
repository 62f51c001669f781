import QtQuick
import Zephra

// A band of light sweeping across whatever wears it, while it loads: put it
// inside the item (`Text { Shimmer { active: loading } }`); it fills the item
// and shows only within its bounds. The band is 0.6 of the width wide, tilted
// 15°, and crosses from 1.6 widths left of its place to 1.6 widths right in
// 1.8 s, again and again. It stays still and hidden when motion is reduced
// and in snapshots.
Item {
    id: shimmer
    anchors.fill: parent
    clip: true
    z: 1

    property bool active: true
    // The item the band sweeps across: the wearer, or a whole of which the
    // wearer is a part (the bars of SkeletonLines share one band).
    property Item sweep: parent
    // Another Shimmer to keep in step with instead of running a clock of one's own.
    property Item follow: null

    property real offset: -1
    readonly property real phase: follow ? follow.offset : offset
    readonly property bool running: active && !Motion.reduce && !Motion.still && !follow

    Accessible.ignored: true

    NumberAnimation on offset {
        running: shimmer.running
        from: -1
        to: 1
        duration: 1800
        loops: Animation.Infinite
    }
    onRunningChanged: if (!running) offset = -1

    // Where the sweep's top-left corner lies in the wearer.
    readonly property point origin: sweep && sweep !== parent && parent
        ? (sweep.width, sweep.height, parent.x, parent.y, mapFromItem(sweep, 0, 0)) : Qt.point(0, 0)
    readonly property real sweepWidth: sweep ? sweep.width : width
    readonly property real sweepHeight: sweep ? sweep.height : height

    Rectangle {
        objectName: "shimmerBand"
        visible: shimmer.active && !Motion.reduce && !Motion.still
        x: shimmer.origin.x + shimmer.sweepWidth * shimmer.phase * 1.6
        y: shimmer.origin.y
        width: 0.6 * shimmer.sweepWidth
        height: shimmer.sweepHeight
        rotation: 15
        gradient: Gradient {
            orientation: Gradient.Horizontal
            GradientStop { position: 0; color: Qt.rgba(ZR.shimmer.r, ZR.shimmer.g, ZR.shimmer.b, 0) }
            GradientStop { position: 0.5; color: ZR.shimmer }
            GradientStop { position: 1; color: Qt.rgba(ZR.shimmer.r, ZR.shimmer.g, ZR.shimmer.b, 0) }
        }
    }
}
