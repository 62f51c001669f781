import QtQuick
import Zephra

// The collapsible header of a project or section block: chevron, icon,
// title, an optional branch tag, then the block's trailing content.
Item {
    id: header
    property string title
    property string icon
    property bool isCollapsed: false
    property bool highlighted: false
    property string branch: ""
    default property alias trailing: trailingRow.data
    signal toggle()
    signal menuRequested(real x, real y)

    implicitHeight: 26

    MouseArea {
        id: toggleArea
        objectName: "groupToggle"
        anchors.left: parent.left
        anchors.right: trailingRow.left
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        acceptedButtons: Qt.LeftButton | Qt.RightButton
        Accessible.role: Accessible.Button
        Accessible.name: header.title + ", " + (header.isCollapsed ? "recolhida" : "aberta")
        Accessible.onPressAction: header.toggle()
        onClicked: (mouse) => {
            if (mouse.button === Qt.RightButton) {
                const point = toggleArea.mapToItem(null, mouse.x, mouse.y)
                header.menuRequested(point.x, point.y)
            } else {
                header.toggle()
            }
        }

        Row {
            x: 6
            width: parent.width - 6
            anchors.verticalCenter: parent.verticalCenter
            spacing: 8
            Item {
                width: 10
                height: 12
                anchors.verticalCenter: parent.verticalCenter
                Icon {
                    objectName: "chevron"
                    anchors.centerIn: parent
                    name: "chevron.right"
                    size: 10
                    color: ZR.inkMuted
                    rotation: header.isCollapsed ? 0 : 90
                }
            }
            Icon {
                anchors.verticalCenter: parent.verticalCenter
                name: header.icon
                size: 12
                color: header.highlighted ? ZR.link : ZR.inkMuted
            }
            Text {
                id: titleText
                anchors.verticalCenter: parent.verticalCenter
                width: Math.min(implicitWidth, parent.width - 36 - (tag.visible ? tag.width + 8 : 0))
                text: header.title
                font: BrandFont.font(12.5, Font.DemiBold)
                color: header.highlighted ? ZR.link : ZR.ink
                elide: Text.ElideRight
                maximumLineCount: 1
            }
            Rectangle {
                id: tag
                objectName: "branchTag"
                visible: header.branch.length > 0
                anchors.verticalCenter: parent.verticalCenter
                width: Math.min(branchText.implicitWidth, 110) + 10
                height: branchText.implicitHeight + 3
                radius: height / 2
                color: ZR.secondaryTint
                Text {
                    id: branchText
                    anchors.centerIn: parent
                    width: parent.width - 10
                    text: header.branch
                    font.family: "monospace"
                    font.pixelSize: 10
                    color: ZR.inkMuted
                    elide: Text.ElideMiddle
                    horizontalAlignment: Text.AlignHCenter
                }
                HoverHandler { id: tagHover }
                ZRToolTip { text: "Branch: " + header.branch; shown: tagHover.hovered }
            }
        }
    }
    Row {
        id: trailingRow
        anchors.right: parent.right
        anchors.rightMargin: 6
        anchors.verticalCenter: parent.verticalCenter
    }
}
