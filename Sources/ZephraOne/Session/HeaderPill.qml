import QtQuick
import QtQuick.Controls
import Zephra

// A capsule chip of the session header: a symbol and a short text in `tint`.
Item {
    id: pill
    property string symbol
    property string text
    property color tint: ZR.ink
    property string help
    property bool clickable: false
    signal clicked()

    implicitWidth: row.implicitWidth + 20
    implicitHeight: row.implicitHeight + 10
    Accessible.role: clickable ? Accessible.Button : Accessible.StaticText
    Accessible.name: help !== "" ? help : text

    SoftShadow { anchors.fill: parent; color: Qt.rgba(ZR.shadowPanel.r, ZR.shadowPanel.g, ZR.shadowPanel.b, ZR.shadowPanel.a * 0.7); radius: 10; offsetY: 4; cornerRadius: height / 2 }
    Rectangle { anchors.fill: parent; radius: height / 2; color: ZR.glassStrong; border.width: 1; border.color: ZR.border }
    Row {
        id: row
        anchors.centerIn: parent
        spacing: 5
        Icon { name: pill.symbol; size: 12; color: pill.tint; anchors.verticalCenter: parent.verticalCenter }
        Text { text: pill.text; font: BrandFont.font(12, Font.DemiBold); color: pill.tint }
    }
    MouseArea {
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: pill.clickable ? Qt.PointingHandCursor : Qt.ArrowCursor
        onClicked: if (pill.clickable) pill.clicked()
        ToolTip.text: pill.help
        ToolTip.visible: containsMouse && pill.help !== ""
        ToolTip.delay: 700
    }
}
