import QtQuick
import Zephra
import ZephraServices

// One line of a Markdown text block: heading, list item, quote, rule,
// paragraph or table. Links go through the transcript's link rule.
Item {
    id: root
    property var line: ({})
    property real fontSize: 13.5
    property color color: ZR.ink
    property var styler: function (html) { return html }

    readonly property string kind: line.kind || "paragraph"
    readonly property int indent: line.indent || 0
    implicitHeight: loader.item ? loader.item.implicitHeight + (kind === "heading" ? 4 : kind === "rule" ? 8 : kind === "table" ? 4 : 0) : 0
    height: implicitHeight

    component Styled: TextEdit {
        property string html
        property real size: root.fontSize
        property int weight: Font.Normal
        text: root.styler(html)
        textFormat: TextEdit.RichText
        readOnly: true
        selectByMouse: true
        wrapMode: TextEdit.Wrap
        font: BrandFont.font(size, weight)
        color: root.color
        onLinkActivated: link => Transcript.activateLink(link)
        HoverHandler { cursorShape: parent.hoveredLink ? Qt.PointingHandCursor : Qt.IBeamCursor }
    }

    Loader {
        id: loader
        width: root.width
        y: root.kind === "heading" ? 4 : root.kind === "rule" ? 4 : root.kind === "table" ? 2 : 0
        sourceComponent: root.kind === "table" ? table : root.kind === "rule" ? rule
            : root.kind === "bullet" || root.kind === "numbered" ? item
            : root.kind === "quote" ? quote : text
    }

    Component {
        id: text
        Styled {
            html: root.line.html || ""
            size: root.kind === "heading" ? root.fontSize + (root.line.level === 1 ? 5 : root.line.level === 2 ? 3 : 1) : root.fontSize
            weight: root.kind === "heading" ? Font.Bold : Font.Normal
        }
    }

    Component {
        id: item
        Row {
            leftPadding: root.indent * 16
            spacing: root.kind === "bullet" ? 8 : 6
            Text {
                text: root.kind === "bullet" ? "•" : root.line.number
                font: BrandFont.font(root.fontSize, root.kind === "bullet" ? Font.Bold : Font.DemiBold)
                color: ZR.inkMuted
            }
            Styled {
                width: root.width - x - root.indent * 16
                html: root.line.html || ""
            }
        }
    }

    Component {
        id: quote
        Item {
            implicitHeight: quoted.implicitHeight
            Rectangle { width: 3; height: parent.height; color: ZR.border }
            Styled { id: quoted; x: 12; width: parent.width - 12; html: root.line.html || "" }
        }
    }

    Component {
        id: rule
        Rectangle { implicitHeight: 1; color: ZR.border }
    }

    Component {
        id: table
        Rectangle {
            id: grid
            readonly property var alignments: root.line.alignments || []
            readonly property var header: root.line.header || []
            readonly property var rows: root.line.rows || []
            readonly property real columnWidth: header.length > 0 ? width / header.length : width
            implicitHeight: column.implicitHeight
            radius: 8
            color: "transparent"
            border.width: 1
            border.color: ZR.border
            clip: true

            function align(i) {
                return alignments[i] === "center" ? Text.AlignHCenter : alignments[i] === "trailing" ? Text.AlignRight : Text.AlignLeft
            }

            Column {
                id: column
                width: parent.width
                Repeater {
                    model: [grid.header].concat(grid.rows)
                    Column {
                        required property var modelData
                        required property int index
                        width: column.width
                        Rectangle { visible: index > 0; width: parent.width; height: 1; color: ZR.border }
                        Rectangle {
                            width: parent.width
                            height: cells.implicitHeight
                            color: index === 0 ? ZR.secondary : (index - 1) % 2 === 1 ? Qt.rgba(ZR.secondary.r, ZR.secondary.g, ZR.secondary.b, ZR.secondary.a * 0.45) : "transparent"
                            readonly property bool isHeader: index === 0
                            Row {
                                id: cells
                                readonly property var values: modelData
                                Repeater {
                                    model: cells.values
                                    Item {
                                        required property var modelData
                                        required property int index
                                        width: grid.columnWidth
                                        implicitHeight: cell.implicitHeight + 12
                                        Styled {
                                            id: cell
                                            x: 10
                                            y: 6
                                            width: parent.width - 20
                                            html: modelData
                                            size: root.fontSize - 1
                                            weight: parent.parent.parent.isHeader ? Font.DemiBold : Font.Normal
                                            horizontalAlignment: grid.align(index)
                                        }
                                    }
                                }
                            }
                        }
                    }
                }
            }
        }
    }
}
