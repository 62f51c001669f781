import QtQuick
import Zephra
import ZephraServices

// How the model's context window is filled: a bar and a legend by part, what
// came from the cache, and where summarising starts. Always dark.
Rectangle {
    id: panel
    // {tokens, window, compactAt, cached, summary, parts: [{title, tokens}]}
    property var meter: ({})
    signal close()

    readonly property var parts: meter.parts || []
    readonly property var colors: [ZR.primary, Qt.rgba(ZR.panelText.r, ZR.panelText.g, ZR.panelText.b, 0.85), ZR.panelMuted, ZR.panelStroke]
    width: 264
    implicitHeight: column.implicitHeight + 12
    radius: 14
    color: ZR.glassMenu
    border.width: 1
    border.color: ZR.panelStroke
    focus: true
    Keys.onEscapePressed: panel.close()

    Column {
        id: column
        y: 6
        width: parent.width
        Item {
            width: parent.width
            height: 24
            Text { x: 8; y: 4; text: "Contexto"; font: BrandFont.font(12.5, Font.Medium); color: ZR.panelText }
            Text {
                anchors.right: parent.right
                anchors.rightMargin: 8
                y: 5
                text: Transcript.shortCount(panel.meter.tokens || 0) + " de " + Transcript.shortCount(panel.meter.window || 0)
                font: BrandFont.font(11)
                color: ZR.panelMuted
            }
        }
        Text {
            visible: panel.parts.length === 0
            width: parent.width
            padding: 8
            text: panel.meter.summary || ""
            font: BrandFont.font(11.5)
            color: ZR.panelMuted
            wrapMode: Text.Wrap
        }
        Item {
            visible: panel.parts.length > 0
            width: parent.width
            height: 20
            Row {
                x: 8
                y: 6
                spacing: 2
                Repeater {
                    model: panel.parts
                    Rectangle {
                        required property var modelData
                        required property int index
                        width: Math.max(2, (panel.width - 16 - 6) * modelData.tokens / Math.max(panel.meter.window || 0, 1))
                        height: 8
                        radius: 2
                        color: panel.colors[index]
                    }
                }
            }
        }
        Repeater {
            model: panel.parts
            Item {
                required property var modelData
                required property int index
                width: column.width
                height: 22
                Rectangle { x: 8; anchors.verticalCenter: parent.verticalCenter; width: 7; height: 7; radius: 3.5; color: panel.colors[index] }
                Text { x: 23; anchors.verticalCenter: parent.verticalCenter; text: modelData.title; font: BrandFont.font(12); color: ZR.panelText }
                Text {
                    anchors.right: parent.right
                    anchors.rightMargin: 8
                    anchors.verticalCenter: parent.verticalCenter
                    text: Transcript.shortCount(modelData.tokens)
                    font: BrandFont.font(11.5)
                    color: ZR.panelMuted
                }
            }
        }
        Rectangle { visible: panel.parts.length > 0 && (panel.meter.cached || 0) > 0; x: 8; width: parent.width - 16; height: 1; color: ZR.panelStroke }
        Text {
            visible: panel.parts.length > 0 && (panel.meter.cached || 0) > 0
            width: parent.width
            leftPadding: 8
            rightPadding: 8
            topPadding: 4
            text: Transcript.shortCount(panel.meter.cached || 0) + " vieram do cache na última resposta (mais baratos e rápidos)."
            font: BrandFont.font(11)
            color: ZR.panelMuted
            wrapMode: Text.Wrap
        }
        Text {
            visible: panel.parts.length > 0 && panel.meter.compactAt !== undefined && panel.meter.compactAt !== null
            width: parent.width
            leftPadding: 8
            rightPadding: 8
            bottomPadding: 4
            text: "Perto de " + Transcript.shortCount(panel.meter.compactAt || 0) + " as mensagens antigas são resumidas sozinhas."
            font: BrandFont.font(11)
            color: ZR.panelMuted
            wrapMode: Text.Wrap
        }
    }
}
