import QtQuick
import Zephra

// One line of the context legend: swatch, title, value and share.
Item {
    id: line
    property string title
    property string value
    property string percent
    property Component swatch
    property string help

    width: parent ? parent.width : 0
    implicitHeight: Math.max(titleText.implicitHeight, 10)

    Item {
        width: 10
        height: parent.height
        Loader {
            anchors.centerIn: parent
            sourceComponent: line.swatch
        }
    }
    Text {
        id: titleText
        x: 18
        anchors.verticalCenter: parent.verticalCenter
        text: line.title
        font: BrandFont.font(12, Font.Normal)
        color: ZR.ink
    }
    Text {
        anchors.right: percentText.left
        anchors.rightMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        text: line.value
        font: BrandFont.font(11.5, Font.Normal)
        color: ZR.inkMuted
    }
    Text {
        id: percentText
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        width: 32
        horizontalAlignment: Text.AlignRight
        text: line.percent
        font: BrandFont.font(11.5, Font.Normal)
        color: ZR.inkMuted
    }
    HoverHandler { id: hover }
    ZRToolTip { text: line.help; shown: hover.hovered }
}
