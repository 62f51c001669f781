import QtQuick
import Zephra
import QtQuick.Templates as T

// A single-line text field wearing the field chrome.
T.TextField {
    id: field
    property real radius: 12

    implicitWidth: 240
    implicitHeight: 40
    leftPadding: 12
    rightPadding: 12
    font: BrandFont.font(14, Font.Normal)
    color: ZR.ink
    placeholderTextColor: ZR.inkMuted
    selectionColor: ZR.accentSoft
    selectedTextColor: ZR.ink
    verticalAlignment: TextInput.AlignVCenter

    background: FieldChrome {
        focused: field.activeFocus
        radius: field.radius
    }

    Text {
        x: field.leftPadding
        anchors.verticalCenter: parent.verticalCenter
        visible: !field.text && !field.preeditText
        text: field.placeholderText
        font: field.font
        color: field.placeholderTextColor
    }
}
