import QtQuick
import Zephra

// Loading placeholder bars with a sweeping band of light.
Column {
    id: skeleton
    property int count: 2
    // Fractions of the width, reused in turn; never empty.
    property var widths: [0.9, 0.7]
    readonly property var usedWidths: widths && widths.length > 0 ? widths : [1]

    spacing: 8
    Accessible.name: "Carregando"
    Repeater {
        model: Math.max(0, skeleton.count)
        Rectangle {
            width: skeleton.width * skeleton.usedWidths[index % skeleton.usedWidths.length]
            height: 10
            radius: 4
            color: ZR.secondaryTint
            clip: true
            Rectangle {
                id: band
                visible: !ZR.reduceMotion && !ZR.snapshot
                width: parent.width * 0.6
                height: parent.height
                rotation: 15
                gradient: Gradient {
                    orientation: Gradient.Horizontal
                    GradientStop { position: 0; color: "transparent" }
                    GradientStop { position: 0.5; color: ZR.shimmer }
                    GradientStop { position: 1; color: "transparent" }
                }
                NumberAnimation on x {
                    running: band.visible
                    loops: Animation.Infinite
                    from: -1.6 * skeleton.width
                    to: 1.6 * skeleton.width
                    duration: 1800
                }
            }
        }
    }
}
