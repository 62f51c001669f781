import QtQuick
import Zephra

// A short notice in a dark capsule; clicks pass through it.
Item {
    id: toast
    property var model

    implicitWidth: Math.min(row.implicitWidth, 360) + 28
    implicitHeight: row.implicitHeight + 20
    enabled: false
    Accessible.role: Accessible.AlertMessage
    Accessible.name: model ? model.text : ""

    SoftShadow {
        anchors.fill: parent
        color: Qt.rgba(0, 0, 0, 0.25)
        radius: 16
        offsetY: 8
        cornerRadius: height / 2
    }
    Rectangle {
        anchors.fill: parent
        radius: height / 2
        color: ZR.glassMenu
        border.width: 1
        border.color: ZR.panelStroke
    }
    Row {
        id: row
        x: 14
        anchors.verticalCenter: parent.verticalCenter
        spacing: 8
        Icon {
            anchors.verticalCenter: parent.verticalCenter
            name: toast.model ? toast.model.icon : ""
            size: 14
            color: ZR.panelSuccess
        }
        Text {
            id: label
            anchors.verticalCenter: parent.verticalCenter
            width: Math.min(implicitWidth, 360 - 22)
            text: toast.model ? toast.model.text : ""
            font: BrandFont.font(12.5, Font.Medium)
            color: ZR.panelText
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
        }
    }
}
