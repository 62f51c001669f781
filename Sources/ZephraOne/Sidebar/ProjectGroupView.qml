import QtQuick
import Zephra

// The header of a project block: its folder, the open project in the link
// colour, the branch, and the new-session button, clearer while the pointer
// is over the block. The block's rows follow it in the sidebar's list.
GroupHeader {
    id: block
    property var sidebarModel
    property string key
    property string project
    property bool isWorkspace: false
    property bool hovering: false
    signal menuAt(real x, real y)

    objectName: "projectHeader"
    onToggle: sidebarModel.toggleBlock(key)
    onMenuRequested: (x, y) => block.menuAt(x, y)

    HoverHandler { id: headerHover }
    ZRToolTip { text: block.project; shown: headerHover.hovered && !plusArea.containsMouse }

    Item {
        objectName: "newSessionInBlock"
        width: 24
        height: 24
        opacity: block.hovering ? 1 : 0.55
        Accessible.role: Accessible.Button
        Accessible.name: "Nova sessão em " + block.title
        Accessible.onPressAction: block.sidebarModel.newSessionInBlock(block.key)
        Icon { anchors.centerIn: parent; name: "plus"; size: 13; color: ZR.inkMuted }
        MouseArea {
            id: plusArea
            anchors.fill: parent
            hoverEnabled: true
            onClicked: block.sidebarModel.newSessionInBlock(block.key)
        }
        ZRToolTip { text: "Nova sessão em " + block.title; shown: plusArea.containsMouse }
    }
}
