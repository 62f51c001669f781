import QtQuick
import QtQuick.Templates as T
import Zephra

// The help text shown after the pointer rests on a control. Put it inside
// the control with `shown` bound to the control's hover.
T.ToolTip {
    id: tip
    property bool shown: false

    visible: shown && text.length > 0 && !ZR.snapshot
    delay: 600
    padding: 6
    leftPadding: 8
    rightPadding: 8
    y: parent ? parent.height + 4 : 0
    x: parent ? Math.round((parent.width - width) / 2) : 0
    closePolicy: T.Popup.NoAutoClose

    contentItem: Text {
        text: tip.text
        font: BrandFont.font(11, Font.Normal)
        color: ZR.ink
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
    }
    background: Rectangle {
        radius: ZR.radiusSm
        color: ZR.glassMenu
        border.width: 1
        border.color: ZR.border
    }
}
