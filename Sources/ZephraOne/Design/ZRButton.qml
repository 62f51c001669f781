import QtQuick
import Zephra
import QtQuick.Templates as T

// The application's text button in one of three styles: "primary" (brand
// yellow), "soft" (tinted, outlined) or "destructive"; `small` is compact.
T.Button {
    id: control
    property string style: "primary"
    property bool small: false

    readonly property bool isPrimary: style === "primary"
    readonly property bool isSoft: style === "soft"
    readonly property color fill: isPrimary ? ZR.primary : isSoft ? ZR.secondaryTint : ZR.destructiveFill
    readonly property color labelColor: isPrimary ? ZR.primaryText : isSoft ? ZR.ink : ZR.onDestructiveColor

    leftPadding: small ? 14 : 22
    rightPadding: small ? 14 : 22
    topPadding: small ? 6 : 10
    bottomPadding: small ? 6 : 10
    implicitWidth: Math.ceil(implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(small ? 32 : 48, Math.ceil(implicitContentHeight + topPadding + bottomPadding))
    focusPolicy: Qt.TabFocus
    // Disabled wins over pressed; the change is immediate.
    opacity: !enabled ? 0.45 : down ? (isSoft ? 0.7 : 0.85) : 1

    contentItem: Text {
        text: control.text
        font: BrandFont.font(control.small ? 12 : 14, Font.DemiBold)
        color: control.labelColor
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        wrapMode: Text.Wrap
    }

    background: Item {
        implicitHeight: control.small ? 32 : 48
        SoftShadow {
            anchors.fill: parent
            visible: control.isPrimary && control.enabled
            color: ZR.shadowAccent
            radius: 10
            offsetY: 4
            cornerRadius: height / 2
        }
        Rectangle {
            anchors.fill: parent
            radius: height / 2
            color: control.fill
            border.width: control.isSoft ? 1 : 0
            border.color: ZR.border
        }
    }
}
