import QtQuick
import Zephra

// A line of the environment card: a symbol in a 16-point column, then the content.
Item {
    id: row
    property string icon
    default property alias content: body.data

    width: parent ? parent.width : 0
    implicitHeight: Math.max(16, body.childrenRect.height)

    Item {
        width: 16
        height: 16
        Accessible.ignored: true
        Icon { anchors.centerIn: parent; name: row.icon; size: 13; color: ZR.inkMuted }
    }
    Item {
        id: body
        x: 24
        width: row.width - 24
        height: childrenRect.height
    }
}
