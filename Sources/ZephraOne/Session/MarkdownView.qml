import QtQuick
import Zephra
import ZephraServices

// Model Markdown drawn natively: text blocks of headings, lists, quotes,
// rules, paragraphs and tables, and dark code panels with copy and, for a
// finished shell block when the session has a terminal, run in terminal.
Column {
    id: view
    property string text
    property real fontSize: 13.5
    property color color: ZR.ink
    property bool pageCards: false
    property bool streaming: false
    // Blocks made elsewhere (a live answer's), drawn in place of the text's.
    property var blockModel: null
    // The session whose terminal runs shell blocks; none without a terminal.
    property var terminalSession: null

    // The blocks as data ({kind, lines} or {kind: "code", …}), made when read.
    property alias blocks: blockRows.blocks
    spacing: 10

    // Keeps the delegates of blocks and lines that stay while the text grows.
    MarkdownBlockModel {
        id: blockRows
        streaming: view.streaming
        text: view.blockModel ? "" : view.text
    }

    function styled(html) {
        // Links in the link colour whatever the text colour; escaped model
        // text never holds "<a " of its own.
        return "<span style=\"white-space:pre-wrap\">"
            + html.split("<a ").join("<a style=\"color:" + ZR.link + ";text-decoration:none\" ") + "</span>"
    }

    function canRun(block) {
        return view.terminalSession !== null && view.terminalSession !== undefined && block.isComplete
            && !view.streaming && Transcript.runnable(block.language)
    }

    // Shows the command with its control and direction characters visible and
    // runs it only after the user agrees.
    function askToRun(body) {
        const session = view.terminalSession
        Bridge.confirm("Rodar no terminal?", Transcript.visibleCommand(body), "Rodar", false, function () {
            session.runInTerminal(body)
        })
    }

    Repeater {
        model: view.blockModel || blockRows
        Loader {
            required property var blockData
            required property var lineRows
            width: view.width
            sourceComponent: blockData.kind === "code" ? codeBlock : textBlock
            property var block: blockData
        }
    }

    Component {
        id: textBlock
        // Widths come from the view, not from `parent`: a row taken down
        // loses its parent first, and a width of 0 would lay every line out
        // again on its way out.
        Column {
            id: lines
            spacing: 7
            width: view.width
            Repeater {
                model: lines.parent ? lines.parent.lineRows : null
                delegate: lineDelegates
            }
        }
    }

    // One chooser for every text block of the view.
    MarkdownLine {
        id: lineDelegates
        width: view.width
        fontSize: view.fontSize
        color: view.color
        styler: view.styled
    }

    Component {
        id: codeBlock
        Rectangle {
            readonly property var block: parent ? parent.block : ({})
            width: view.width
            height: header.height + code.height
            radius: 12
            color: "#1c1c1c"
            border.width: 1
            border.color: ZR.border
            clip: true

            Rectangle {
                id: header
                x: 1
                y: 1
                width: parent.width - 2
                height: 30
                // The hover tint laid on the panel, opaque, so the square
                // lower half does not darken twice.
                color: Qt.tint("#1c1c1c", ZR.panelHover)
                radius: 11
                Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: 12; color: parent.color }
                Row {
                    x: 14
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 6
                    Icon { name: "chevron.left.forwardslash.chevron.right"; size: 11; color: ZR.panelMuted; anchors.verticalCenter: parent.verticalCenter }
                    Text { text: block.language ? block.language : "código"; font.family: "monospace"; font.pixelSize: 11; color: ZR.panelMuted }
                }
                Row {
                    anchors.right: parent.right
                    anchors.rightMargin: 14
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 12
                    Icon {
                        objectName: "runButton"
                        visible: view.canRun(block)
                        name: "play.fill"
                        size: 11
                        color: ZR.panelMuted
                        anchors.verticalCenter: parent.verticalCenter
                        Accessible.role: Accessible.Button
                        Accessible.name: "Rodar no terminal"
                        MouseArea { anchors.fill: parent; anchors.margins: -4; cursorShape: Qt.PointingHandCursor; onClicked: view.askToRun(block.body) }
                    }
                    CopyButton { text: block.body; onDark: true; title: "Copiar"; anchors.verticalCenter: parent.verticalCenter }
                }
            }
            ZRScroll {
                id: code
                anchors.top: header.bottom
                width: parent.width
                height: body.implicitHeight + 22
                contentWidth: Math.max(width, body.implicitWidth + 28)
                flickableDirection: Flickable.HorizontalFlick
                MarkdownLine.SelectableText {
                    id: body
                    x: 14
                    y: 11
                    text: block.body
                    textFormat: Text.PlainText
                    font.family: "monospace"
                    font.pixelSize: 13
                    ink: ZR.panelText
                    wrapMode: Text.NoWrap
                }
            }
        }
    }
}
