import QtQuick
import Zephra

// The account control at the foot of the session sidebar: who is signed in
// and the credit balance, and above it, on a click, the account menu.
// `account` is the AccountViewModel (or a fixture's map of its values);
// `sessionRunning` is the current session's running flag.
Item {
    id: root
    property var account: ({})
    property bool sessionRunning: false
    property bool open: false
    signal openSettings(string pane)

    implicitWidth: 236
    implicitHeight: 36

    readonly property bool signedIn: (account.step || "") === "signedIn"
    readonly property string email: signedIn ? (account.stepEmail || "") : ""
    readonly property var balance: signedIn && account.balance && account.balance.limit !== undefined ? account.balance : null
    readonly property string name: {
        if (!signedIn)
            return "Entrar"
        var pieces = email.split("@").filter(function (piece) { return piece.length > 0 })
        return pieces.length > 0 ? pieces[0] : ""
    }
    readonly property string initial: signedIn && email.length > 0 ? email.charAt(0).toUpperCase() : ""

    // Reloaded when shown and whenever a turn ends (never while one runs).
    onSessionRunningChanged: reloadBalance()
    Component.onCompleted: reloadBalance()
    function reloadBalance() {
        if (!ZR.snapshot && !sessionRunning && account.reloadBalance)
            account.reloadBalance()
    }
    function act(action) {
        open = false
        action()
    }

    z: open ? 5 : 0

    Rectangle {
        id: button
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: 36
        radius: 10
        color: root.open ? ZR.secondaryTint : "transparent"
        Accessible.role: Accessible.Button
        Accessible.name: root.signedIn ? "Conta " + root.email : "Conta: não conectado"

        Row {
            x: 6
            anchors.verticalCenter: parent.verticalCenter
            spacing: 9
            Rectangle {
                width: 26
                height: 26
                radius: 13
                color: ZR.secondaryTint
                anchors.verticalCenter: parent.verticalCenter
                Text {
                    anchors.centerIn: parent
                    visible: root.initial.length > 0
                    text: root.initial
                    font: BrandFont.font(12, Font.DemiBold)
                    color: ZR.link
                }
                Icon {
                    anchors.centerIn: parent
                    visible: root.initial.length === 0
                    name: "person.fill"
                    size: 11
                    color: ZR.link
                }
            }
            Column {
                spacing: 1
                anchors.verticalCenter: parent.verticalCenter
                Text {
                    width: button.width - 6 - 26 - 9 - 24
                    text: root.name
                    font: BrandFont.font(12.5, Font.DemiBold)
                    color: ZR.ink
                    elide: Text.ElideRight
                    maximumLineCount: 1
                }
                Text {
                    visible: root.balance !== null
                    text: root.balance === null ? "" : root.balance.unlimited ? "Sem limite" : root.balance.available + " créditos"
                    font: BrandFont.font(10.5, Font.Normal)
                    color: root.balance !== null && root.balance.isLow ? ZR.warning : ZR.inkMuted
                }
            }
        }
        Icon {
            anchors.right: parent.right
            anchors.rightMargin: 6
            anchors.verticalCenter: parent.verticalCenter
            name: root.open ? "chevron.down" : "chevron.up"
            size: 8
            color: ZR.inkMuted
        }
        MouseArea {
            id: hit
            objectName: "profileButtonHit"
            anchors.fill: parent
            hoverEnabled: !ZR.snapshot
            onClicked: root.open = !root.open
        }
        ZRToolTip {
            shown: hit.containsMouse
            text: root.signedIn ? root.email : "Entrar na conta Tessaly"
        }
    }

    AccountMenu {
        id: menu
        objectName: "accountMenu"
        visible: root.open
        width: 236
        anchors.left: parent.left
        y: button.y - height + 36 - 44
        signedIn: root.signedIn
        email: root.email
        balance: root.balance
        onClose: root.open = false
        onSignIn: root.act(function () { if (root.account.signInFromMenu) root.account.signInFromMenu() })
        onSignOut: root.act(function () { if (root.account.signOutFromMenu) root.account.signOutFromMenu() })
        onSettings: function (pane) { root.act(function () { root.openSettings(pane) }) }
    }
}
