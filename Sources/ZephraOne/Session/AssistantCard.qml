import QtQuick
import Zephra
import ZephraServices

// The agent's answer: the brand mark, the model's short name, a pulse while
// it streams, and the Markdown without its next-steps block.
Column {
    id: root
    property string text
    // A live answer's blocks, in place of the text while it streams.
    property var live: null
    property bool streaming: false
    property string modelLabel
    property var terminalSession: null

    spacing: 8
    leftPadding: 6
    rightPadding: 6
    topPadding: 2
    bottomPadding: 2

    Row {
        spacing: 7
        height: 20
        TessalyMark { size: 14; anchors.verticalCenter: parent.verticalCenter }
        Text { text: "Tessaly"; font: BrandFont.font(12.5, Font.DemiBold); color: ZR.ink; anchors.verticalCenter: parent.verticalCenter }
        Rectangle {
            visible: root.modelLabel !== ""
            anchors.verticalCenter: parent.verticalCenter
            width: chip.implicitWidth + 12
            height: chip.implicitHeight + 3
            radius: height / 2
            color: ZR.secondary
            Text { id: chip; anchors.centerIn: parent; text: root.modelLabel; font.family: "monospace"; font.pixelSize: 10; color: ZR.inkMuted }
        }
        // Made only while the answer streams: a hidden pulse still animates,
        // and every answer on screen would keep the window drawing.
        Loader {
            active: root.streaming
            visible: active
            anchors.verticalCenter: parent.verticalCenter
            sourceComponent: PulseDot { color: ZR.link; size: 6 }
        }
    }
    MarkdownView {
        width: root.width - 12
        text: root.live ? "" : Transcript.nextSteps(root.text).text
        blockModel: root.live ? root.live.blocks : null
        fontSize: 13.5
        color: ZR.ink
        pageCards: true
        streaming: root.streaming
        terminalSession: root.terminalSession
    }
}
