import QtQuick
import Zephra

// A row of the header's lists: texts on the left, a small soft button on the right.
Rectangle {
    id: row
    property string button
    signal pressed()
    default property alias texts: column.data

    implicitHeight: Math.max(column.implicitHeight, action.height) + 20
    radius: 12
    color: ZR.secondaryTint
    Column {
        id: column
        x: 10
        anchors.verticalCenter: parent.verticalCenter
        width: parent.width - 20 - (action.visible ? action.width + 20 : 0)
        spacing: 2
    }
    ZRButton {
        id: action
        visible: row.button !== ""
        anchors.right: parent.right
        anchors.rightMargin: 10
        anchors.verticalCenter: parent.verticalCenter
        text: row.button
        style: "soft"
        small: true
        onClicked: row.pressed()
    }
}
