import QtQuick
import Zephra

// The thin line between groups of a panel's rows.
Item {
    width: parent ? parent.width : 200
    height: 6.5
    Rectangle {
        x: 8
        y: 3
        width: parent.width - 16
        height: 0.5
        color: ZR.panelStroke
    }
}
