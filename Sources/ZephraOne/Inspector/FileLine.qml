import QtQuick
import Zephra
import ZephraServices

// One changed file: its name, its folder as far as it fits ("…/" and the
// last folder, or nothing), and the line counts, "novo" or "binário".
Item {
    id: line
    property string path
    property string name
    property string folder
    property var added: null
    property var removed: null
    property bool untracked: false

    readonly property bool counted: added !== null && added !== undefined && removed !== null && removed !== undefined
    readonly property string shortFolder: InspectorText.lastFolder(folder)
    readonly property real folderSpace: marks.x - 6 - (nameText.x + nameText.width + 6)

    width: parent ? parent.width : 0
    implicitHeight: Math.max(nameText.implicitHeight, marks.implicitHeight)
    Accessible.role: Accessible.StaticText
    Accessible.name: path

    TextMetrics { id: fullFolder; text: line.folder; font: folderText.font }
    TextMetrics { id: lastFolderMetrics; text: line.shortFolder; font: folderText.font }

    Text {
        id: nameText
        anchors.verticalCenter: parent.verticalCenter
        // The name keeps its width before the folder gives up any.
        width: Math.min(implicitWidth, Math.max(0, marks.x - 6))
        text: line.name
        textFormat: Text.PlainText
        font: Qt.font({ family: "monospace", pixelSize: 12 })
        color: ZR.ink
        elide: Text.ElideMiddle
        maximumLineCount: 1
    }
    Text {
        id: folderText
        objectName: "folder"
        x: nameText.x + nameText.width + 6
        anchors.verticalCenter: parent.verticalCenter
        text: line.folder.length > 0 && fullFolder.advanceWidth <= line.folderSpace ? line.folder
            : line.shortFolder.length > 0 && lastFolderMetrics.advanceWidth <= line.folderSpace ? line.shortFolder : ""
        visible: text.length > 0
        textFormat: Text.PlainText
        font: BrandFont.font(11, Font.Normal)
        color: ZR.inkMuted
        maximumLineCount: 1
    }
    Row {
        id: marks
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        spacing: 6
        readonly property font markFont: Qt.font({ family: "monospace", pixelSize: 11.5 })
        Text {
            visible: line.untracked
            text: "novo"
            font: marks.markFont
            color: ZR.success
        }
        Text {
            visible: !line.untracked && !line.counted
            text: "binário"
            font: marks.markFont
            color: ZR.inkMuted
        }
        Text {
            visible: !line.untracked && line.counted
            text: "+" + line.added
            font: marks.markFont
            color: ZR.success
        }
        Text {
            visible: !line.untracked && line.counted
            text: "\u2212" + line.removed
            font: marks.markFont
            color: ZR.destructive
        }
    }
    HoverHandler { id: hover }
    ZRToolTip { text: line.path; shown: hover.hovered }
}
