import QtQuick
import Zephra
import ZephraServices

// What the agent is doing right now, with the time it has taken; opens to
// the running command when the line does not already show it.
Column {
    id: root
    // {label, detail, startedAt (seconds since 2001-01-01 UTC), command}
    property var status: ({})
    property bool expanded: false
    // Seconds since 2001-01-01 UTC, ticking once a second while shown.
    property real now: Date.now() / 1000 - 978307200
    readonly property bool hasDetail: status.detail !== undefined && status.detail !== null && status.detail !== ""
    readonly property bool expandable: !!status.command && status.command !== status.detail

    spacing: 8
    leftPadding: 6
    Accessible.role: Accessible.StaticText
    Accessible.name: status.label + (hasDetail ? ": " + status.detail : "")
    Accessible.description: "em andamento"

    Timer {
        interval: 1000
        repeat: true
        running: !ZR.snapshot && root.visible
        onTriggered: root.now = Date.now() / 1000 - 978307200
    }

    Item {
        width: root.width - 6
        height: 20
        Row {
            anchors.verticalCenter: parent.verticalCenter
            spacing: 8
            ThinkingDots { anchors.verticalCenter: parent.verticalCenter }
            Text { text: (root.status.label || "") + (root.hasDetail ? "" : "…"); font: BrandFont.font(12); color: ZR.ink }
            Text {
                visible: root.hasDetail
                text: root.status.detail || ""
                width: Math.min(implicitWidth, root.width * 0.5)
                elide: Text.ElideMiddle
                font.family: "monospace"
                font.pixelSize: 12
                color: ZR.inkMuted
            }
            Text { visible: root.hasDetail; text: "…"; font: BrandFont.font(12); color: ZR.inkMuted }
            Text {
                text: Transcript.elapsedText(root.now - (root.status.startedAt || root.now))
                font: BrandFont.font(12)
                color: ZR.inkMuted
            }
            Icon {
                visible: root.expandable
                name: "chevron.right"
                size: 9
                color: ZR.inkMuted
                rotation: root.expanded ? 90 : 0
                anchors.verticalCenter: parent.verticalCenter
            }
        }
        MouseArea {
            anchors.fill: parent
            cursorShape: root.expandable ? Qt.PointingHandCursor : Qt.ArrowCursor
            onClicked: if (root.expandable) root.expanded = !root.expanded
        }
    }
    Rectangle {
        visible: root.expanded && root.expandable
        width: root.width - 6
        height: command.implicitHeight + 20
        radius: 10
        color: ZR.secondary
        TextEdit {
            id: command
            x: 10
            y: 10
            width: parent.width - 20
            text: Transcript.visibleCommand(root.status.command || "")
            textFormat: TextEdit.PlainText
            readOnly: true
            selectByMouse: true
            wrapMode: TextEdit.WrapAnywhere
            font.family: "monospace"
            font.pixelSize: 12
            color: ZR.ink
        }
    }
}
