import QtQuick
import Zephra

// The choice mark of an option: a box for several answers, a dot for one.
Item {
    id: marker
    property bool on: false
    property bool multi: false
    implicitWidth: 16
    implicitHeight: 17
    Icon {
        y: 1
        name: marker.multi ? (marker.on ? "checkmark.square.fill" : "square") : (marker.on ? "largecircle.fill.circle" : "circle")
        size: 14
        color: marker.on ? ZR.link : ZR.inkMuted
    }
}
