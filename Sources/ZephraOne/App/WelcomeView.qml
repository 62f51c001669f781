import QtQuick
import Zephra
import ZephraServices

// What the main window shows while no model is ready: the logo, the
// tagline, the sign-in and the way to the plans. The sign-in button comes
// from the account screens (`signIn`); until then the panel says what is
// missing (`missing`).
Item {
    id: welcome
    // The sign-in control, built by the account screens; absent: none.
    property Component signIn: null
    // The plans page; "" leaves the note and the link out.
    property string plansURL: ""
    // What keeps the session from starting (the start error), shown under the tagline.
    property string missing: ""

    Accessible.role: Accessible.Pane
    Accessible.name: "Entrar na Tessaly"

    HorizonView {
        anchors.fill: parent
        side: "right"
        strength: 0.35
    }

    GlassPanel {
        anchors.fill: panel
        radius: 18
        shadow: true
        raised: true
    }
    Column {
        id: panel
        anchors.centerIn: parent
        width: Math.min(340, Math.max(0, welcome.width - 72)) + 72
        padding: 36
        spacing: 24

        Column {
            width: parent.width - 72
            spacing: 10
            TessalyLogo {
                logoWidth: 160
                variant: "auto"
                anchors.horizontalCenter: parent.horizontalCenter
            }
            Text {
                width: parent.width
                text: "Seu agente de código, com os créditos do seu plano Tessaly."
                font: BrandFont.font(13)
                color: ZR.inkMuted
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
            }
            Text {
                objectName: "missing"
                visible: welcome.missing !== ""
                width: parent.width
                text: welcome.missing
                textFormat: Text.PlainText
                font: BrandFont.font(12)
                color: ZR.inkMuted
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
            }
        }
        Loader {
            width: parent.width - 72
            active: welcome.signIn !== null
            sourceComponent: welcome.signIn
        }
        Column {
            visible: welcome.plansURL !== ""
            width: parent.width - 72
            spacing: 4
            Text {
                text: "A conta nasce com a assinatura de um plano."
                font: BrandFont.font(12)
                color: ZR.inkMuted
                anchors.horizontalCenter: parent.horizontalCenter
            }
            Text {
                objectName: "plansLink"
                text: "Ainda não tenho conta · Ver planos"
                font: BrandFont.font(12, Font.DemiBold)
                color: ZR.link
                anchors.horizontalCenter: parent.horizontalCenter
                MouseArea {
                    anchors.fill: parent
                    cursorShape: Qt.PointingHandCursor
                    onClicked: if (!ZR.snapshot) Desktop.openLink(welcome.plansURL)
                }
            }
        }
    }
}
