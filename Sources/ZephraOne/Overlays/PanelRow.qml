import QtQuick
import Zephra

// One row of a context-menu panel.
Rectangle {
    id: row
    property var item
    property bool selected: false
    signal activated()
    signal hovered()

    width: parent ? parent.width : 224
    height: 30
    radius: 6
    color: selected ? ZR.panelSelected : mouse.containsMouse && item.enabled ? ZR.panelHover : "transparent"
    opacity: item.enabled ? 1 : 0.4
    // A disabled row takes no clicks and tells assistive technology so.
    enabled: item.enabled
    Accessible.role: Accessible.MenuItem
    Accessible.name: item.title
    Accessible.onPressAction: if (row.item.enabled) row.activated()

    readonly property color foreground: item.destructive ? ZR.panelDestructive : ZR.panelText

    Row {
        x: 8
        anchors.verticalCenter: parent.verticalCenter
        spacing: 6
        Item {
            width: 16
            height: 16
            Icon { anchors.centerIn: parent; name: row.item.icon || ""; size: 13; color: row.foreground }
        }
        Text {
            text: row.item.title
            font: BrandFont.font(12.5, Font.Medium)
            color: row.foreground
            elide: Text.ElideRight
            width: row.width - 16 - 6 - 8 - 8 - trailing.width - 4
        }
    }
    Item {
        id: trailing
        anchors.right: parent.right
        anchors.rightMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        width: row.item.hasChildren ? 10 : shortcutText.implicitWidth
        height: 12
        Icon {
            anchors.centerIn: parent
            visible: row.item.hasChildren
            name: "chevron.right"
            size: 10
            color: ZR.panelMuted
        }
        Text {
            id: shortcutText
            anchors.centerIn: parent
            visible: !row.item.hasChildren && row.item.shortcut !== undefined
            text: row.item.shortcut || ""
            font: BrandFont.font(11, Font.Normal)
            color: ZR.panelMuted
        }
    }
    MouseArea {
        id: mouse
        anchors.fill: parent
        // A still picture must not depend on where the pointer happens to be.
        hoverEnabled: !ZR.snapshot
        enabled: row.item.enabled
        onClicked: row.activated()
        onEntered: row.hovered()
    }
}
