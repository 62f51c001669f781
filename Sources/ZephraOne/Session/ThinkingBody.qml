import QtQuick
import Zephra
import ZephraServices

// The text of a thought beside a thin rule.
Item {
    id: root
    property string text
    implicitHeight: markdown.implicitHeight

    Rectangle { x: 3; width: 1.5; height: parent.height; color: ZR.border }
    MarkdownView {
        id: markdown
        x: 14
        width: parent.width - 14
        text: Transcript.thinkingNormalized(root.text)
        fontSize: 12
        color: ZR.inkMuted
        pageCards: false
        streaming: false
    }
}
