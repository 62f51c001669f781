import QtQuick
import Zephra

// A small symbol button of the terminal bar: the whole 24 × 24 square takes
// clicks; the help text is its tooltip and what a screen reader says.
Item {
    id: button
    property string symbol
    property string help
    property real symbolSize: 11
    signal clicked()

    width: 24
    height: 24
    Accessible.role: Accessible.Button
    Accessible.name: help
    Accessible.onPressAction: button.clicked()

    Icon {
        anchors.centerIn: parent
        name: button.symbol
        size: button.symbolSize + 2
        color: ZR.inkMuted
    }
    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: button.clicked()
    }
    ZRToolTip { text: button.help; shown: area.containsMouse }
}
