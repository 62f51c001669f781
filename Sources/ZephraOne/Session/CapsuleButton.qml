import QtQuick
import QtQuick.Controls
import Zephra

// The compact capsule buttons of the question and form cards: outlined and
// tinted, or filled when `prominent`.
Rectangle {
    id: button
    property string title
    property string symbol
    property bool trailingSymbol: false
    property string help
    property bool prominent: false
    property color prominentFill: ZR.primary
    property color prominentText: ZR.primaryText
    signal triggered()

    readonly property color textColor: prominent ? prominentText : (enabled ? ZR.ink : ZR.inkMuted)
    implicitWidth: row.implicitWidth + 24
    implicitHeight: 28
    radius: height / 2
    color: prominent ? prominentFill : ZR.secondaryTint
    border.width: prominent ? 0 : 1
    border.color: ZR.border
    Accessible.role: Accessible.Button
    Accessible.name: title
    Accessible.description: help

    Row {
        id: row
        anchors.centerIn: parent
        spacing: 6
        layoutDirection: button.trailingSymbol ? Qt.RightToLeft : Qt.LeftToRight
        Icon { visible: button.symbol !== ""; name: button.symbol; size: 10; color: button.textColor; opacity: button.trailingSymbol ? 0.7 : 1; anchors.verticalCenter: parent.verticalCenter }
        Text { text: button.title; font: BrandFont.font(12, Font.Medium); color: button.textColor }
    }
    MouseArea {
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: if (button.enabled) button.triggered()
        ToolTip.text: button.help
        ToolTip.visible: containsMouse && button.help !== ""
        ToolTip.delay: 700
    }
}
