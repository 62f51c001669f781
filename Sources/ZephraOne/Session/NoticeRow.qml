import QtQuick
import Zephra

// An info or error notice in a capsule.
Item {
    id: root
    property string text
    property string kind: "info"
    property string label
    readonly property bool isError: kind === "error"

    implicitHeight: capsule.height
    Accessible.role: Accessible.StaticText
    Accessible.name: label

    Rectangle {
        id: capsule
        width: Math.min(root.width, row.implicitWidth + 24)
        height: row.implicitHeight + 14
        radius: height / 2
        color: root.isError ? Qt.rgba(ZR.destructive.r, ZR.destructive.g, ZR.destructive.b, 0.1) : ZR.glassCard
        Row {
            id: row
            x: 12
            y: 7
            spacing: 6
            Icon { name: root.isError ? "exclamationmark.triangle.fill" : "info.circle"; size: 12; color: text.color; anchors.verticalCenter: parent.verticalCenter }
            Text {
                id: text
                text: root.text
                width: Math.min(implicitWidth, root.width - 48)
                wrapMode: Text.Wrap
                font: BrandFont.font(12)
                color: root.isError ? ZR.destructive : ZR.inkMuted
            }
        }
    }
}
