import QtQuick
import Zephra

// One stored session: its leading mark (unread dot or pin), title, window,
// branch and running marks, and its time. Reports clicks (with whether Ctrl
// was held) and asks for its menu on a secondary click.
Item {
    id: row
    property string title
    property bool isCurrent: false
    property bool running: false
    property bool pinned: false
    property bool unread: false
    property bool selected: false
    property bool compact: false
    property string branch: ""
    property bool detached: false
    property string timeLabel: ""
    readonly property bool hovering: area.containsMouse
    readonly property real leadingInset: unread ? 18 : pinned ? 17 : 30
    signal open(bool commandHeld)
    signal menuAt(real x, real y)

    // The line box of the regular title, so the compact row is exactly its
    // padding lower, whatever the smaller font rounds to.
    implicitHeight: Math.ceil(lineBox.height) + (compact ? 5 : 10)
    FontMetrics { id: lineBox; font: BrandFont.font(12.5, Font.Normal) }
    Accessible.role: Accessible.Button
    Accessible.name: title
    Accessible.selected: isCurrent
    Accessible.onPressAction: row.open(false)

    Rectangle {
        anchors.fill: parent
        radius: 12
        color: row.isCurrent ? ZR.accentSoft : row.hovering ? ZR.secondaryTint : "transparent"
    }
    Rectangle {
        objectName: "selectionRing"
        anchors.fill: parent
        radius: 12
        visible: row.selected
        color: "transparent"
        border.width: 1.2
        border.color: Qt.rgba(ZR.ring.r, ZR.ring.g, ZR.ring.b, 0.7)
    }

    Row {
        id: marks
        x: row.leadingInset
        anchors.verticalCenter: parent.verticalCenter
        Rectangle {
            objectName: "unreadDot"
            visible: row.unread
            anchors.verticalCenter: parent.verticalCenter
            width: 6
            height: 6
            radius: 3
            color: ZR.link
            Accessible.name: "Não lida"
        }
        Item { visible: row.unread; width: 6; height: 1 }
        Icon {
            objectName: "pinMark"
            visible: row.pinned && !row.unread
            anchors.verticalCenter: parent.verticalCenter
            name: "pin.fill"
            size: 9
            color: ZR.inkMuted
        }
        Item { visible: row.pinned && !row.unread; width: 5; height: 1 }
    }

    Text {
        id: titleText
        objectName: "rowTitle"
        x: row.leadingInset + marks.width
        anchors.verticalCenter: parent.verticalCenter
        width: Math.max(0, trailing.x - x - 6)
        text: row.title
        font: BrandFont.font(row.compact ? 12 : 12.5, row.unread || row.isCurrent ? Font.DemiBold : Font.Normal)
        color: row.isCurrent ? ZR.link : ZR.ink
        elide: Text.ElideRight
        maximumLineCount: 1
    }

    Row {
        id: trailing
        anchors.right: parent.right
        anchors.rightMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        Icon {
            objectName: "windowMark"
            visible: row.detached
            anchors.verticalCenter: parent.verticalCenter
            name: "macwindow"
            size: 10
            color: ZR.inkMuted
        }
        Item { visible: row.detached; width: 4; height: 1 }
        Rectangle {
            objectName: "rowBranch"
            visible: row.branch.length > 0
            anchors.verticalCenter: parent.verticalCenter
            width: Math.min(rowBranchText.implicitWidth + 8, 70)
            height: rowBranchText.implicitHeight + 2
            radius: height / 2
            color: ZR.secondaryTint
            Text {
                id: rowBranchText
                anchors.centerIn: parent
                width: parent.width - 8
                text: row.branch
                font.family: "monospace"
                font.pixelSize: 9
                color: ZR.inkMuted
                elide: Text.ElideMiddle
                horizontalAlignment: Text.AlignHCenter
            }
            HoverHandler { id: branchHover }
            ZRToolTip { text: "Começou na branch " + row.branch; shown: branchHover.hovered }
        }
        Item { visible: row.branch.length > 0; width: 5; height: 1 }
        BreathingDot {
            objectName: "runningDot"
            visible: row.running
            anchors.verticalCenter: parent.verticalCenter
            size: 6
            color: ZR.link
        }
        Item { visible: row.running; width: 5; height: 1 }
        Text {
            objectName: "rowTime"
            anchors.verticalCenter: parent.verticalCenter
            text: row.timeLabel
            font: BrandFont.font(10.5, Font.Normal)
            color: ZR.inkMuted
        }
    }

    MouseArea {
        id: area
        objectName: "rowArea"
        anchors.fill: parent
        hoverEnabled: true
        acceptedButtons: Qt.LeftButton | Qt.RightButton
        onClicked: (mouse) => {
            if (mouse.button === Qt.RightButton) {
                const point = area.mapToItem(null, mouse.x, mouse.y)
                row.menuAt(point.x, point.y)
                return
            }
            row.open((mouse.modifiers & Qt.ControlModifier) !== 0)
        }
    }
    ZRToolTip { text: row.title; shown: row.hovering }
}
