import QtQuick
import Qt.labs.qmlmodels
import Zephra

// The lines of a Markdown text block, one delegate per kind of line (the line
// rows' role "lineKind"): heading, list item, quote, rule, paragraph or table.
// A line is one item or a few, never a loader: a long transcript makes them
// by whole screens while it scrolls. Each delegate shows its line as `line`.
DelegateChooser {
    id: root
    // The width of the block.
    property real width
    property real fontSize: 13.5
    property color color: ZR.ink
    property var styler: function (html) { return html }

    role: "lineKind"

    DelegateChoice {
        roleValue: "bullet"
        ListItem {}
    }
    DelegateChoice {
        roleValue: "numbered"
        ListItem {}
    }
    DelegateChoice {
        roleValue: "quote"
        Item {
            required property var lineData
            required property var plainText
            readonly property var line: lineData
            width: root.width
            height: quoted.implicitHeight
            Rectangle { width: 3; height: parent.height; color: ZR.border }
            Prose { id: quoted; x: 12; width: root.width - 12; line: parent.line; plain: parent.plainText }
        }
    }
    DelegateChoice {
        roleValue: "rule"
        Item {
            required property var lineData
            readonly property var line: lineData
            width: root.width
            height: 9
            Rectangle { y: 4; width: root.width; height: 1; color: ZR.border }
        }
    }
    DelegateChoice {
        roleValue: "table"
        Table {}
    }
    // Paragraphs and headings.
    DelegateChoice {
        Prose {
            required property var lineData
            required property var plainText
            width: root.width
            line: lineData
            plain: plainText
        }
    }

    // Read-only text that can be selected and copied and whose links open
    // through the transcript's link rule. A plain Text draws it, a fraction of
    // an editor's cost when a long transcript scrolls whole screens of rows
    // into view; the editor is made only while the pointer is over the text or
    // while it holds the focus or a selection, laid exactly over the text
    // (same text, format, font, wrapping and padding), whose own glyphs turn
    // transparent meanwhile. Set `ink`, not `color`.
    component SelectableText: Text {
        id: selectable
        property color ink: ZR.ink
        // The editor while there is one.
        property TextEdit editor: null

        color: editor ? "transparent" : ink
        linkColor: editor ? "transparent" : ink
        wrapMode: Text.Wrap

        function refresh() {
            const wanted = hover.hovered || (editor !== null && (editor.activeFocus || editor.selectedText !== ""))
            if (wanted && !editor) {
                editor = Qt.createQmlObject("import QtQuick\nimport ZephraServices\nTextEdit {\n"
                    + " width: parent.width; height: parent.height; text: parent.text\n"
                    + " textFormat: parent.textFormat === Text.RichText ? TextEdit.RichText : TextEdit.PlainText\n"
                    + " font: parent.font; color: parent.ink; wrapMode: parent.wrapMode\n"
                    + " horizontalAlignment: parent.horizontalAlignment\n"
                    + " topPadding: parent.topPadding; bottomPadding: parent.bottomPadding\n"
                    + " leftPadding: parent.leftPadding; rightPadding: parent.rightPadding\n"
                    + " readOnly: true; selectByMouse: true\n"
                    + " onLinkActivated: link => Transcript.activateLink(link)\n"
                    + " onActiveFocusChanged: parent.refresh()\n"
                    + " onSelectedTextChanged: parent.refresh()\n}\n", selectable)
            } else if (!wanted && editor) {
                editor.destroy()
                editor = null
            }
        }

        HoverHandler {
            id: hover
            cursorShape: selectable.editor && selectable.editor.hoveredLink ? Qt.PointingHandCursor : Qt.IBeamCursor
            onHoveredChanged: selectable.refresh()
        }
    }

    // A line's styled text: plain when it has no markup (no document to make).
    component Prose: SelectableText {
        property var line: ({})
        property var plain: null
        readonly property bool heading: line.kind === "heading"
        readonly property bool isPlain: plain !== null && plain !== undefined
        topPadding: heading ? 4 : 0
        text: isPlain ? plain : root.styler(line.html || "")
        textFormat: isPlain ? Text.PlainText : Text.RichText
        font: BrandFont.font(heading ? root.fontSize + (line.level === 1 ? 5 : line.level === 2 ? 3 : 1) : root.fontSize,
            heading ? Font.Bold : Font.Normal)
        ink: root.color
    }

    component ListItem: Row {
        id: item
        required property var lineData
        required property var plainText
        readonly property var line: lineData
        readonly property int indent: lineData.indent || 0
        readonly property bool bullet: lineData.kind === "bullet"
        leftPadding: indent * 16
        spacing: bullet ? 8 : 6
        Text {
            text: item.bullet ? "•" : item.line.number
            font: BrandFont.font(root.fontSize, item.bullet ? Font.Bold : Font.DemiBold)
            color: ZR.inkMuted
        }
        Prose {
            width: root.width - x - item.indent * 16
            line: item.line
            plain: item.plainText
        }
    }

    component Table: Item {
        id: table
        required property var lineData
        readonly property var line: lineData
        width: root.width
        height: grid.implicitHeight + 4

        Rectangle {
            id: grid
            readonly property var alignments: table.line.alignments || []
            readonly property var header: table.line.header || []
            readonly property var rows: table.line.rows || []
            readonly property real columnWidth: header.length > 0 ? width / header.length : width
            y: 2
            width: root.width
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
                        id: tableRow
                        required property var modelData
                        required property int index
                        readonly property bool isHeader: index === 0
                        width: column.width
                        Rectangle { visible: tableRow.index > 0; width: parent.width; height: 1; color: ZR.border }
                        Rectangle {
                            width: parent.width
                            height: cells.implicitHeight
                            color: tableRow.isHeader ? ZR.secondary : (tableRow.index - 1) % 2 === 1 ? Qt.rgba(ZR.secondary.r, ZR.secondary.g, ZR.secondary.b, ZR.secondary.a * 0.45) : "transparent"
                            Row {
                                id: cells
                                Repeater {
                                    model: tableRow.modelData
                                    Item {
                                        required property var modelData
                                        required property int index
                                        width: grid.columnWidth
                                        implicitHeight: cell.implicitHeight + 12
                                        SelectableText {
                                            id: cell
                                            x: 10
                                            y: 6
                                            width: parent.width - 20
                                            text: root.styler(modelData)
                                            textFormat: Text.RichText
                                            font: BrandFont.font(root.fontSize - 1, tableRow.isHeader ? Font.DemiBold : Font.Normal)
                                            ink: root.color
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
