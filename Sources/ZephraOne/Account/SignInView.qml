import QtQuick
import Zephra

// Signing in to Tessaly step by step: the site, the e-mail address, the code
// it was sent, or the browser. `account` is the AccountViewModel (or a
// fixture's map of its values: step, stepEmail, isBusy, errorMessage,
// siteURL, defaultSite).
Item {
    id: root
    property var account: ({})

    readonly property string step: account.step || "needsSite"
    readonly property bool busy: account.isBusy === true
    implicitWidth: 420
    implicitHeight: column.implicitHeight + 48

    function call(name, argument) {
        if (root.account[name])
            root.account[name](argument)
    }

    GlassPanel {
        anchors.fill: parent
        radius: 18
    }

    Column {
        id: column
        x: 24
        y: 24
        width: parent.width - 48
        spacing: 12

        Text {
            text: "Entrar na Tessaly"
            font: BrandFont.font(20, Font.DemiBold)
            color: ZR.ink
        }
        Text {
            objectName: "signInPrompt"
            width: parent.width
            wrapMode: Text.Wrap
            font: BrandFont.font(12.5, Font.Normal)
            color: ZR.inkMuted
            text: root.step === "needsSite" ? "Informe o endereço do seu site da Tessaly."
                : root.step === "needsEmail" ? "Enviaremos um código de seis dígitos para o seu e-mail."
                : root.step === "needsCode" ? "Digite o código enviado para " + (root.account.stepEmail || "") + "."
                : "Conectado como " + (root.account.stepEmail || "") + "."
        }
        ZRTextField {
            id: field
            objectName: "signInField"
            width: parent.width
            visible: root.step !== "signedIn"
            enabled: !root.busy
            text: root.step === "needsSite" ? (root.account.defaultSite || "") : ""
            placeholderText: root.step === "needsSite" ? "https://" : root.step === "needsEmail" ? "voce@exemplo.com" : "000000"
            inputMethodHints: root.step === "needsCode" ? Qt.ImhDigitsOnly : Qt.ImhEmailCharactersOnly
            onAccepted: primary.clicked()
        }
        Text {
            objectName: "signInError"
            width: parent.width
            visible: (root.account.errorMessage || "").length > 0
            wrapMode: Text.Wrap
            text: root.account.errorMessage || ""
            font: BrandFont.font(12, Font.Normal)
            color: ZR.destructive
        }
        Row {
            spacing: 8
            visible: root.step !== "signedIn"
            ZRButton {
                id: primary
                objectName: "signInPrimary"
                small: true
                enabled: !root.busy
                text: root.step === "needsSite" ? "Continuar" : root.step === "needsEmail" ? "Enviar código" : "Entrar"
                onClicked: {
                    if (root.step === "needsSite")
                        root.call("connectSite", field.text)
                    else if (root.step === "needsEmail")
                        root.call("sendCodeTo", field.text)
                    else
                        root.call("verifyCode", field.text)
                }
            }
            ZRButton {
                small: true
                style: "soft"
                objectName: "signInBrowser"
                visible: root.step !== "needsCode"
                enabled: !root.busy
                text: "Entrar pelo navegador"
                onClicked: root.call("signInThroughBrowser", root.step === "needsSite" ? field.text : (root.account.siteURL || ""))
            }
            ZRButton {
                small: true
                style: "soft"
                objectName: "signInAnotherEmail"
                visible: root.step === "needsCode"
                enabled: !root.busy
                text: "Usar outro e-mail"
                onClicked: root.call("anotherEmail")
            }
        }
        QuietDots {
            visible: root.busy
        }
    }
}
