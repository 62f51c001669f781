import QtQuick
import Zephra

// The user's message, right-aligned in a tinted bubble at most 640 wide.
Item {
    id: root
    property string text
    implicitHeight: bubble.height

    Rectangle {
        id: bubble
        anchors.right: parent.right
        width: Math.min(640, Math.min(root.width, label.implicitWidth + 32))
        height: label.implicitHeight + 20
        radius: 18
        color: ZR.secondaryTint
        border.width: 1
        border.color: ZR.border
        MarkdownLine.SelectableText {
            id: label
            x: 16
            y: 10
            width: parent.width - 32
            text: root.text
            textFormat: Text.PlainText
            font: BrandFont.font(13.5)
            ink: ZR.ink
        }
    }
}
