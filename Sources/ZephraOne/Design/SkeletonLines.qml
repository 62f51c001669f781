import QtQuick
import Zephra

// Loading placeholder bars wearing one Shimmer across the whole stack.
Column {
    id: skeleton
    property int count: 2
    // Fractions of the width, reused in turn; never empty.
    property var widths: [0.9, 0.7]
    readonly property var usedWidths: widths && widths.length > 0 ? widths : [1]

    spacing: 8
    Accessible.name: "Carregando"
    Repeater {
        id: bars
        model: Math.max(0, skeleton.count)
        Rectangle {
            readonly property alias shine: shine
            width: skeleton.width * skeleton.usedWidths[index % skeleton.usedWidths.length]
            height: 10
            radius: 4
            color: ZR.secondaryTint
            Shimmer {
                id: shine
                sweep: skeleton
                // The first bar keeps the time; the others show the same band.
                follow: index > 0 && bars.itemAt(0) ? bars.itemAt(0).shine : null
            }
        }
    }
}
