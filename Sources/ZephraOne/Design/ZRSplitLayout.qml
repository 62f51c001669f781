import QtQuick
import Zephra

// The sidebar-and-content layout of the code, chat and studio screens: a
// 268-point sidebar that can collapse, the content column, hairlines, and a
// strip along the top that drags the window.
Item {
    id: split
    property Component sidebar
    property Component content
    property bool collapsed: false
    property bool contentOwnsTitleBar: false
    property var chrome: ({ buttonsMidY: 20, buttonsTrailing: 72 })

    readonly property real titleBarHeight: Math.max(26, 2 * chrome.buttonsMidY)
    readonly property real topBarHeight: titleBarHeight + 6
    // How far content in the title-bar row keeps clear of the window buttons
    // and title-bar controls while the sidebar is hidden.
    readonly property real titleBarLeading: collapsed ? chrome.buttonsTrailing + 11 + 132 + 12 - 14 : 0
    readonly property real sidebarWidth: 268

    // Hiding and showing the sidebar: the standard spring, or the short
    // ease-out when the desktop asks for reduced motion.
    MotionValue {
        id: reveal
        objectName: "sidebarMotion"
        curve: Motion.standard
        target: split.collapsed ? 0 : 1
    }

    Item {
        id: sidebarColumn
        objectName: "sidebarColumn"
        width: split.sidebarWidth * reveal.value
        height: parent.height
        clip: true
        enabled: !split.collapsed
        Accessible.ignored: split.collapsed

        Item {
            width: split.sidebarWidth
            height: parent.height
            anchors.right: parent.right
            Rectangle { anchors.fill: parent; color: ZR.background }
            Rectangle { anchors.fill: parent; color: ZR.glassCard }
            Rectangle { anchors.right: parent.right; width: 1; height: parent.height; color: ZR.border }
            Loader {
                anchors.fill: parent
                anchors.topMargin: split.topBarHeight
                sourceComponent: split.sidebar
            }
        }
    }

    Item {
        id: contentColumn
        anchors.left: sidebarColumn.right
        anchors.right: parent.right
        height: parent.height
        Loader {
            anchors.fill: parent
            anchors.topMargin: split.contentOwnsTitleBar ? 0 : split.topBarHeight
            anchors.leftMargin: 14
            anchors.rightMargin: 14
            anchors.bottomMargin: 14
            sourceComponent: split.content
        }
        Rectangle {
            y: split.titleBarHeight
            width: parent.width
            height: 1
            color: ZR.border
        }
    }

    WindowDragArea {
        width: !split.contentOwnsTitleBar ? parent.width
            : split.collapsed ? split.chrome.buttonsTrailing + 11 + 132 : split.sidebarWidth
        height: split.topBarHeight
    }
}
