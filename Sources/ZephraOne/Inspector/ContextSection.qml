import QtQuick
import Zephra
import ZephraServices

// The "Contexto" card: how full the context window is, as a headline, a
// segmented bar, a legend and the size at which older messages are summarized.
Item {
    id: section
    // The model's context: null, or {system, tools, conversation, cached, free, used, window, compactAt, percent}.
    property var context: null

    readonly property bool known: context !== null && context !== undefined
    readonly property var segments: known ? [
        { title: "Instruções", tokens: context.system, color: ZR.inkMuted },
        { title: "Ferramentas", tokens: context.tools, color: ZR.ink },
        { title: "Conversa", tokens: context.conversation, color: ZR.primary },
        { title: "Livre", tokens: context.free, color: ZR.border }
    ] : []
    readonly property var shares: known ? InspectorText.percentages(segments.map(s => s.tokens)) : []

    width: parent ? parent.width : 0
    implicitHeight: !known || context.window <= 0 ? notice.implicitHeight : meter.implicitHeight

    Text {
        id: notice
        objectName: "contextNotice"
        visible: !section.known || section.context.window <= 0
        text: !section.known ? "Ainda sem uso" : "Tamanho da janela desconhecido"
        font: BrandFont.font(12.5, Font.Normal)
        color: ZR.inkMuted
    }

    component SegmentLine: LegendLine {
        property int position: 0
        readonly property var segment: section.segments[position]
        visible: segment !== undefined && segment.tokens >= 1
        title: segment ? segment.title : ""
        value: segment ? InspectorText.count(segment.tokens) : ""
        percent: segment && position < section.shares.length ? InspectorText.percentLabel(section.shares[position], segment.tokens) : ""
        swatch: Component {
            Rectangle { width: 7; height: 7; radius: 3.5; color: segment ? segment.color : "transparent" }
        }
    }

    Column {
        id: meter
        objectName: "contextMeter"
        visible: section.known && section.context.window > 0
        width: parent.width
        spacing: 10
        Accessible.role: Accessible.Grouping

        Item {
            width: parent.width
            height: headline.implicitHeight
            Text {
                id: headline
                text: section.known ? section.context.percent + "% usado" : ""
                font: BrandFont.font(12.5, Font.DemiBold)
                color: ZR.ink
            }
            Text {
                anchors.right: parent.right
                anchors.baseline: headline.baseline
                text: section.known ? InspectorText.count(section.context.used) + " / " + InspectorText.count(section.context.window) : ""
                font: BrandFont.font(11.5, Font.Normal)
                color: ZR.inkMuted
            }
        }

        ContextBar {
            width: parent.width
            segments: section.segments
            window: section.known ? section.context.window : 0
            cached: section.known ? section.context.cached : 0
        }

        Column {
            width: parent.width
            spacing: 5
            SegmentLine { position: 0 }
            SegmentLine { position: 1 }
            SegmentLine { position: 2 }
            LegendLine {
                objectName: "cacheLine"
                visible: section.known && section.context.cached >= 1
                title: "Cache"
                value: section.known ? InspectorText.count(section.context.cached) : ""
                help: "Parte do uso que veio do cache na última resposta (mais barata e rápida)."
                swatch: Component { HatchSwatch {} }
            }
            SegmentLine { position: 3 }
        }

        Text {
            objectName: "compactLine"
            visible: section.known && section.context.compactAt !== null && section.context.compactAt !== undefined
            text: visible ? "Resume em ~" + InspectorText.count(section.context.compactAt) : ""
            font: BrandFont.font(11.5, Font.Normal)
            color: ZR.inkMuted
            HoverHandler { id: compactHover }
            ZRToolTip { text: "Perto desse ponto as mensagens mais antigas são resumidas sozinhas."; shown: compactHover.hovered }
        }
    }
}
