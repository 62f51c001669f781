import QtQuick
import Zephra
import ZephraServices

// A model provider's mark in a size × size square: a vector mark, a
// monogram on its coloured tile, or the chip symbol for a provider without
// a mark.
Item {
    id: logo
    property string provider
    property real size: 10
    readonly property string kind: canvas.kind

    width: size
    height: size
    implicitWidth: size
    implicitHeight: size
    Accessible.ignored: true

    ProviderLogoCanvas {
        id: canvas
        anchors.fill: parent
        provider: logo.provider
        visible: kind !== "" && kind !== "monogram"
    }
    Rectangle {
        visible: canvas.kind === "monogram"
        anchors.fill: parent
        radius: 0.22 * logo.size
        color: canvas.tileColor
        Text {
            anchors.fill: parent
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            text: canvas.label
            textFormat: Text.PlainText
            color: "white"
            font: BrandFont.font(0.5 * logo.size, Font.Bold)
            // A wide label shrinks to 60 % rather than wrap or spill.
            fontSizeMode: Text.HorizontalFit
            minimumPixelSize: Math.max(1, Math.floor(0.3 * logo.size))
            wrapMode: Text.NoWrap
        }
    }
    Icon {
        visible: canvas.kind === ""
        anchors.centerIn: parent
        name: "cpu"
        size: 0.7 * logo.size
        color: "black"
    }
}
