import QtQuick
import Zephra

// The legend's mark of the cached part: stripes on the free colour.
Rectangle {
    width: 10
    height: 7
    radius: 2
    color: ZR.border
    Hatch {
        anchors.fill: parent
        spacing: 2.5
        lineWidth: 1
        cornerRadius: 2
    }
}
