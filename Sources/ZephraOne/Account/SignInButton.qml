import QtQuick
import Zephra
import ZephraServices

// The browser sign-in: "Entrar com Tessaly", which reads "Continue no
// navegador…" beside a spinner while the sign-in runs, and the last error
// under it. `account` is the AccountViewModel (or a map of its values:
// step, stepEmail, isBusy, errorMessage); `signedIn` follows a sign-in that
// ended signed in, after the toast.
Column {
    id: root
    property var account: ({})
    property string site
    // Stretches the button over the full width.
    property bool large: false
    signal signedIn()

    readonly property bool busy: account.isBusy === true
    readonly property string errorText: account.errorMessage || ""
    // A sign-in started here and not yet over.
    property bool waiting: false

    spacing: 10

    function signIn() {
        if (busy || typeof account.signInThroughBrowser !== "function")
            return
        waiting = true
        account.signInThroughBrowser(site)
        // A site that makes no address fails before any work starts.
        if (!busy)
            finish()
    }
    function finish() {
        waiting = false
        if (account.step !== "signedIn")
            return
        ZROverlays.show("Conectado como " + (account.stepEmail || ""), "checkmark.circle.fill")
        signedIn()
    }

    Connections {
        target: typeof root.account.isBusyChanged === "function" ? root.account : null
        ignoreUnknownSignals: true
        function onIsBusyChanged() {
            if (root.waiting && !root.busy)
                root.finish()
        }
    }

    ZRButton {
        id: button
        objectName: "signInButton"
        anchors.horizontalCenter: parent.horizontalCenter
        width: root.large ? root.width : implicitWidth
        small: false
        enabled: !root.busy
        text: root.busy ? "Continue no navegador…" : "Entrar com Tessaly"
        Accessible.name: text
        contentItem: Item {
            implicitWidth: label.implicitWidth
            implicitHeight: label.implicitHeight
            Row {
                id: label
                anchors.centerIn: parent
                spacing: 8
                ProgressSpinner {
                    objectName: "signInSpinner"
                    visible: root.busy
                    size: 14
                    color: ZR.primaryText
                    anchors.verticalCenter: parent.verticalCenter
                }
                Text {
                    text: button.text
                    font: BrandFont.font(14, Font.DemiBold)
                    color: ZR.primaryText
                    anchors.verticalCenter: parent.verticalCenter
                }
            }
        }
        onClicked: root.signIn()
    }
    Text {
        objectName: "signInButtonError"
        visible: root.errorText !== ""
        width: root.large ? root.width : Math.max(button.width, 260)
        text: root.errorText
        textFormat: Text.PlainText
        font: BrandFont.font(12)
        color: ZR.destructive
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
    }
}
