import QtQuick
import Zephra
import ZephraServices

// A file change: an edit as its counts and line diff, a new file as its first lines.
Column {
    id: root
    // {change: "edit"|"write", path, diff: [{kind, text}], lineCount, preview: [text]}
    property var change: ({})
    readonly property bool isEdit: change.change === "edit"
    readonly property var counts: isEdit ? Transcript.diffCounts(change.diff || []) : ({ added: 0, removed: 0 })
    readonly property var preview: change.preview || []
    readonly property int lineCount: change.lineCount || 0

    spacing: 6

    Row {
        visible: root.isEdit
        spacing: 8
        Text { text: "+" + root.counts.added; font: BrandFont.font(12, Font.DemiBold); color: ZR.success }
        Text { text: "−" + root.counts.removed; font: BrandFont.font(12, Font.DemiBold); color: ZR.destructive }
    }
    Text {
        visible: !root.isEdit
        text: "Arquivo novo · " + root.lineCount + " linha" + (root.lineCount === 1 ? "" : "s")
        font: BrandFont.font(12, Font.DemiBold)
        color: ZR.inkMuted
    }

    // The diff scrolls inside 260 points and builds its rows lazily.
    Rectangle {
        visible: root.isEdit
        width: root.width
        height: Math.min(260, diff.contentHeight)
        radius: 10
        color: Qt.rgba(ZR.secondaryTint.r, ZR.secondaryTint.g, ZR.secondaryTint.b, ZR.secondaryTint.a * 0.6)
        clip: true
        ListView {
            id: diff
            objectName: "diffList"
            anchors.fill: parent
            model: root.isEdit ? root.change.diff : []
            interactive: !ZR.snapshot
            boundsBehavior: Flickable.StopAtBounds
            flickableDirection: Flickable.AutoFlickIfNeeded
            contentWidth: Math.max(width, contentItem.childrenRect.width)
            delegate: DiffRow {
                required property var modelData
                width: Math.max(diff.width, implicitWidth)
                line: modelData
            }
        }
    }

    Rectangle {
        visible: !root.isEdit
        width: root.width
        height: previewColumn.implicitHeight
        radius: 10
        color: Qt.rgba(ZR.secondaryTint.r, ZR.secondaryTint.g, ZR.secondaryTint.b, ZR.secondaryTint.a * 0.6)
        clip: true
        Column {
            id: previewColumn
            width: parent.width
            Repeater {
                model: root.isEdit ? [] : root.preview
                DiffRow { required property var modelData; width: previewColumn.width; line: ({ kind: "added", text: modelData }) }
            }
            Text {
                visible: root.preview.length < root.lineCount
                padding: 6
                text: "… mais " + (root.lineCount - root.preview.length) + " linhas"
                font: BrandFont.font(12)
                color: ZR.inkMuted
            }
        }
    }
}
