import QtQuick
import Zephra

// A titled card of the plan pane.
Item {
    id: card
    property string title: ""
    default property alias content: body.data

    width: parent ? parent.width : 560
    implicitHeight: visible ? body.y + body.childrenRect.height + 18 : 0
    height: implicitHeight

    GlassPanel {
        anchors.fill: parent
        radius: 14
        shadow: false
    }
    Text {
        x: 18
        y: 14
        text: card.title
        font: BrandFont.font(13, Font.DemiBold)
        color: ZR.inkMuted
    }
    Item {
        id: body
        x: 18
        y: 40
        width: card.width - 36
        height: childrenRect.height
    }
}
