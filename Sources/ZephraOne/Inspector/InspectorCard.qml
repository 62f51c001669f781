import QtQuick
import Zephra

// One card of the session inspector: its title, then its content.
Rectangle {
    id: card
    property string title
    default property alias content: body.data

    implicitHeight: column.implicitHeight + 28
    radius: 12
    color: ZR.glassStrong
    border.width: 1
    border.color: ZR.border

    Column {
        id: column
        x: 14
        y: 14
        width: card.width - 28
        spacing: 10
        Text {
            text: card.title
            textFormat: Text.PlainText
            font: BrandFont.font(12.5, Font.Bold)
            color: ZR.ink
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
        Column {
            id: body
            width: parent.width
        }
    }
}
