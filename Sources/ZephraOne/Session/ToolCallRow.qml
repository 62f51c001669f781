import QtQuick
import Zephra
import ZephraServices

// One tool call: icon, name, summary and status; opens to its file change
// or its output.
Rectangle {
    id: root
    // The tool-call row: {name, summary, status, output, change, accessibilityLabel}.
    property var call: ({})
    readonly property var change: call.change || null
    readonly property string output: call.output || ""
    readonly property bool hasDetail: change !== null || output !== ""
    // Small edits and new files start open; long edits and plain output closed.
    readonly property bool opensAtFirst: change !== null && (change.change === "write" || (change.diff || []).length <= 80)
    property bool expanded: opensAtFirst

    // Back to how the row starts, for a row shown again for another call.
    function restore() { expanded = Qt.binding(() => opensAtFirst) }

    implicitHeight: column.implicitHeight + 18
    radius: 14
    color: ZR.glassLight
    border.width: 1
    border.color: ZR.border

    Column {
        id: column
        x: 12
        y: 9
        width: root.width - 24

        Item {
            id: summaryLine
            objectName: "summaryLine"
            width: parent.width
            height: 28
            Accessible.role: Accessible.Button
            Accessible.name: root.call.accessibilityLabel || root.call.name || ""

            Rectangle {
                id: badge
                width: 28
                height: 28
                radius: 14
                color: ZR.secondaryTint
                Icon { anchors.centerIn: parent; name: Transcript.toolIcon(root.call.name || ""); size: 13; color: ZR.link }
            }
            Text {
                id: name
                anchors.left: badge.right
                anchors.leftMargin: 10
                anchors.verticalCenter: parent.verticalCenter
                text: root.call.name || ""
                font: BrandFont.font(12.5, Font.DemiBold)
                color: ZR.ink
            }
            Text {
                anchors.left: name.right
                anchors.leftMargin: 10
                anchors.right: status.left
                anchors.rightMargin: 8
                anchors.verticalCenter: parent.verticalCenter
                text: root.call.summary || ""
                elide: Text.ElideMiddle
                maximumLineCount: 1
                font: BrandFont.font(12)
                color: ZR.inkMuted
            }
            Row {
                id: status
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                spacing: 10
                QuietDots { visible: root.call.status === "running"; size: 4; color: ZR.inkMuted; anchors.verticalCenter: parent.verticalCenter }
                Icon { visible: root.call.status === "succeeded"; name: "checkmark.circle.fill"; size: 14; color: ZR.success; anchors.verticalCenter: parent.verticalCenter }
                Icon { visible: root.call.status === "failed"; name: "xmark.circle.fill"; size: 14; color: ZR.destructive; anchors.verticalCenter: parent.verticalCenter }
                Icon {
                    visible: root.hasDetail
                    name: "chevron.right"
                    size: 10
                    color: ZR.inkMuted
                    rotation: root.expanded ? 90 : 0
                    anchors.verticalCenter: parent.verticalCenter
                }
            }
            MouseArea {
                anchors.fill: parent
                cursorShape: root.hasDetail ? Qt.PointingHandCursor : Qt.ArrowCursor
                onClicked: if (root.hasDetail) root.expanded = !root.expanded
            }
        }

        Item { width: 1; height: 10; visible: detail.visible }
        Loader {
            id: detail
            objectName: "detail"
            visible: root.expanded && root.hasDetail
            active: visible
            width: parent.width
            sourceComponent: root.change !== null ? changeView : outputView
        }
    }

    Component {
        id: changeView
        ChangeView { change: root.change }
    }
    Component {
        id: outputView
        Rectangle {
            radius: 10
            color: ZR.secondaryTint
            height: Math.min(220, text.implicitHeight + 20)
            ZRScroll {
                anchors.fill: parent
                anchors.margins: 10
                TextEdit {
                    id: text
                    width: parent.width
                    text: Transcript.toolOutput(root.output)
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
    }
}
