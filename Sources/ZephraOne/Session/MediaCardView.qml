import QtQuick
import QtQuick.Controls
import Zephra
import ZephraServices

// The jobs of a media-generation call: the service, a status line, and one
// tile per job with its image, player or state, and its links.
Item {
    id: view
    // {tool, stalled, isPending, jobs: [{id, status, url, mediaKind}]}
    property var card: ({ jobs: [] })
    property string label
    readonly property string what: Transcript.mediaWhat(view.card.tool || "")
    readonly property var jobs: view.card.jobs || []
    readonly property int columns: Math.max(1, Math.floor((Math.min(760, width) - 24 + 10) / (220 + 10)))
    readonly property real tileWidth: (Math.min(760, width) - 24 - (columns - 1) * 10) / columns

    implicitHeight: column.implicitHeight + 24
    Accessible.role: Accessible.Grouping
    Accessible.name: label

    Rectangle {
        width: Math.min(760, view.width)
        height: parent.height
        radius: 16
        color: Qt.rgba(ZR.background.r, ZR.background.g, ZR.background.b, 0.6)
        Rectangle { anchors.fill: parent; radius: 16; color: ZR.glassCard; border.width: 1; border.color: ZR.border }
    }

    Column {
        id: column
        x: 12
        y: 12
        width: Math.min(760, view.width) - 24
        spacing: 10
        Row {
            spacing: 8
            Rectangle {
                width: 28
                height: 28
                radius: 14
                color: ZR.secondaryTint
                Icon { anchors.centerIn: parent; name: "sparkles"; size: 13; color: ZR.link }
            }
            Column {
                spacing: 1
                anchors.verticalCenter: parent.verticalCenter
                Text { text: "Higgsfield"; font: BrandFont.font(13, Font.DemiBold); color: ZR.ink }
                Text { objectName: "status"; text: Transcript.mediaStatus(view.card); font: BrandFont.font(11.5); color: ZR.inkMuted }
            }
        }
        Flow {
            width: parent.width
            spacing: 10
            Repeater {
                model: view.jobs
                Column {
                    id: tile
                    required property var modelData
                    readonly property string status: modelData.status || "pending"
                    readonly property string kind: modelData.mediaKind || ""
                    readonly property string url: modelData.url || ""
                    width: view.tileWidth
                    spacing: 6
                    Rectangle {
                        width: parent.width
                        height: 240
                        radius: 12
                        color: ZR.secondaryTint
                        clip: true
                        border.width: 1
                        border.color: ZR.border
                        Loader {
                            anchors.fill: parent
                            anchors.margins: 1
                            sourceComponent: tile.status === "pending" ? (view.card.stalled ? stalledTile : busyTile)
                                : tile.status === "failed" ? failedTile
                                : tile.kind === "image" && tile.url !== "" ? imageTile
                                : tile.kind === "video" && tile.url !== "" ? videoTile
                                : tile.kind === "audio" ? audioTile
                                : tile.kind === "" ? noFileTile : null
                            property string address: tile.url
                        }
                    }
                    Row {
                        visible: tile.url !== ""
                        spacing: 6
                        CapsuleButton {
                            title: "Abrir"
                            symbol: "safari"
                            help: "Abrir o arquivo no navegador"
                            onTriggered: Transcript.activateLink(tile.url)
                        }
                        CopyButton { text: tile.url; onDark: false; title: "Copiar link"; anchors.verticalCenter: parent.verticalCenter }
                    }
                }
            }
        }
    }

    component Placeholder: Rectangle {
        radius: 11
        property string text
        property string icon
        property bool busy: false
        color: ZR.secondaryTint
        Column {
            anchors.centerIn: parent
            spacing: 8
            ProgressSpinner { objectName: "placeholderSpinner"; visible: parent.parent.busy && !ZR.snapshot; size: 18; anchors.horizontalCenter: parent.horizontalCenter }
            // A still picture cannot show progress: the hourglass stands for it.
            Icon { visible: parent.parent.busy && ZR.snapshot; name: "hourglass"; size: 18; color: ZR.link; anchors.horizontalCenter: parent.horizontalCenter }
            Icon { visible: parent.parent.icon !== ""; name: parent.parent.icon; size: 20; color: ZR.inkMuted; anchors.horizontalCenter: parent.horizontalCenter }
            Text { visible: parent.parent.text !== ""; text: parent.parent.text; font: BrandFont.font(12); color: ZR.inkMuted; anchors.horizontalCenter: parent.horizontalCenter }
        }
    }
    Component { id: stalledTile; Placeholder { text: "Sem resposta do Higgsfield"; icon: "clock" } }
    Component { id: busyTile; Placeholder { text: "Gerando " + view.what + "…"; busy: true } }
    Component { id: failedTile; Placeholder { text: "Falhou"; icon: "exclamationmark.triangle" } }
    Component { id: audioTile; Placeholder { text: "Áudio pronto"; icon: "waveform" } }
    Component { id: noFileTile; Placeholder { text: "Pronto, sem arquivo para mostrar"; icon: "checkmark.circle" } }
    Component {
        id: imageTile
        Item {
            Image {
                id: image
                anchors.fill: parent
                // Only web addresses load; anything else is not fetched.
                source: ZR.snapshot || Transcript.linkAction(parent.parent.address) !== "open" ? "" : parent.parent.address
                fillMode: Image.PreserveAspectFit
                asynchronous: true
                Accessible.name: "Imagem gerada"
            }
            Placeholder { anchors.fill: parent; visible: image.status === Image.Loading; busy: true }
            Placeholder { anchors.fill: parent; visible: image.status === Image.Error || (image.source.toString() === "" && !ZR.snapshot); text: "Não foi possível carregar a imagem"; icon: "photo" }
            // A still picture fetches nothing: the image's place only.
            Placeholder { anchors.fill: parent; visible: ZR.snapshot; icon: "photo" }
        }
    }
    Component {
        id: videoTile
        // Loaded by its address, so the multimedia module loads with the
        // first video rather than with every start of the app.
        Loader {
            id: player
            source: "MediaPlayer.qml"
            Accessible.name: "Vídeo gerado"
            onLoaded: item.url = Qt.binding(() => player.parent ? player.parent.address : "")
        }
    }
}
