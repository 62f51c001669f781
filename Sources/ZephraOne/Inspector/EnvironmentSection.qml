import QtQuick
import Zephra
import ZephraServices

// The "Ambiente" card: this computer, the project folder (a click shows it
// in the file manager), the worktree or branch, and the model.
Column {
    id: section
    property var model: null
    property string home: InspectorText.home

    readonly property var branchText: model ? InspectorText.branchText(model.worktreeName, model.branch) : null
    readonly property string branchAccessibilityLabel: model ? InspectorText.branchAccessibilityLabel(model.worktreeName, model.branch) : ""
    readonly property string modelLabel: model ? model.model : ""

    width: parent ? parent.width : 0
    spacing: 8

    InspectorRow {
        icon: "laptopcomputer"
        Text {
            text: "Este computador"
            font: BrandFont.font(12.5, Font.Normal)
            color: ZR.ink
            Accessible.name: text
        }
    }

    InspectorRow {
        objectName: "projectRow"
        icon: "folder"
        Item {
            width: parent.width
            height: folderLines.height
            Accessible.role: Accessible.Button
            Accessible.name: "Pasta " + (section.model ? section.model.projectName : "") + ", mostrar no gerenciador de arquivos"
            Accessible.onPressAction: reveal()
            function reveal() {
                if (!ZR.snapshot && section.model)
                    Desktop.revealFolder(section.model.projectURL)
            }
            Column {
                id: folderLines
                width: parent.width
                spacing: 1
                Text {
                    width: parent.width
                    text: section.model ? section.model.projectName : ""
                    textFormat: Text.PlainText
                    font: BrandFont.font(12.5, Font.Normal)
                    color: ZR.ink
                    elide: Text.ElideRight
                    maximumLineCount: 1
                }
                Text {
                    width: parent.width
                    text: section.model ? InspectorText.displayPath(section.model.projectPath, section.home) : ""
                    textFormat: Text.PlainText
                    font: BrandFont.font(11, Font.Normal)
                    color: ZR.inkMuted
                    elide: Text.ElideMiddle
                    maximumLineCount: 1
                }
            }
            MouseArea {
                id: folderArea
                anchors.fill: parent
                hoverEnabled: true
                cursorShape: Qt.PointingHandCursor
                onClicked: parent.reveal()
            }
            ZRToolTip { text: "Mostrar no gerenciador de arquivos"; shown: folderArea.containsMouse }
        }
    }

    InspectorRow {
        objectName: "branchRow"
        visible: section.branchText !== null && section.branchText !== undefined
        icon: "arrow.triangle.branch"
        Text {
            width: parent.width
            text: section.branchText || ""
            textFormat: Text.PlainText
            font: BrandFont.font(12.5, Font.Normal)
            color: ZR.ink
            wrapMode: Text.WrapAnywhere
            maximumLineCount: 2
            elide: Text.ElideRight
            Accessible.name: section.branchAccessibilityLabel
            HoverHandler { id: branchHover }
            ZRToolTip { text: section.branchText || ""; shown: branchHover.hovered }
        }
    }

    InspectorRow {
        objectName: "modelRow"
        visible: section.modelLabel.length > 0
        icon: "cpu"
        Text {
            width: parent.width
            text: section.modelLabel
            textFormat: Text.PlainText
            font: BrandFont.font(12.5, Font.Normal)
            color: ZR.ink
            elide: Text.ElideRight
            maximumLineCount: 1
            Accessible.name: "Modelo " + section.modelLabel
        }
    }
}
