import QtQuick
import Zephra

// Why the session could not start, with a way to the settings and a retry.
Item {
    id: failure
    property string message
    // openSettings(pane) and newSession(); either may be absent.
    property var app: null

    GlassPanel {
        anchors.fill: card
        radius: 18
        shadow: true
    }
    Column {
        id: card
        anchors.centerIn: parent
        width: Math.max(buttons.width, Math.min(420, messageText.implicitWidth)) + 64
        padding: 32
        spacing: 14

        Icon {
            name: "exclamationmark.triangle"
            size: 26
            color: ZR.warning
            anchors.horizontalCenter: parent.horizontalCenter
        }
        Text {
            text: "Não foi possível iniciar a sessão"
            font: BrandFont.font(18, Font.Bold)
            color: ZR.ink
            anchors.horizontalCenter: parent.horizontalCenter
        }
        Text {
            id: messageText
            objectName: "startErrorMessage"
            width: Math.min(420, implicitWidth)
            text: failure.message
            textFormat: Text.PlainText
            font: BrandFont.font(14)
            color: ZR.inkMuted
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            anchors.horizontalCenter: parent.horizontalCenter
        }
        Row {
            id: buttons
            spacing: 8
            anchors.horizontalCenter: parent.horizontalCenter
            ZRButton {
                objectName: "openSettings"
                style: "soft"
                text: "Abrir ajustes"
                onClicked: if (failure.app && typeof failure.app.openSettings === "function") failure.app.openSettings("provider")
            }
            ZRButton {
                objectName: "retry"
                style: "primary"
                text: "Tentar de novo"
                onClicked: if (failure.app && typeof failure.app.newSession === "function") failure.app.newSession()
            }
        }
    }
}
