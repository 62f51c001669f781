import QtQuick
import Zephra

// The account menu's panel: the address, sign-in or the account's rows,
// settings, and a usage bar for a limited balance.
FocusScope {
    id: menu
    property bool signedIn: false
    property string email: ""
    property var balance: null
    signal close()
    signal signIn()
    signal signOut()
    signal settings(string pane)

    implicitHeight: column.implicitHeight + 12
    Keys.onEscapePressed: menu.close()

    readonly property bool showsUsage: signedIn && balance !== null && !balance.unlimited
    readonly property real fraction: balance === null ? 0 : balance.fractionLeft

    // The menu chrome of the other panels: their text colours are made for it.
    SoftShadow {
        anchors.fill: parent
        color: ZR.shadowPanel
        radius: 16
        offsetY: 6
        cornerRadius: 10
    }
    Rectangle {
        anchors.fill: parent
        radius: 10
        color: ZR.glassMenu
        border.width: 1
        border.color: ZR.panelStroke
    }

    Column {
        id: column
        x: 6
        y: 6
        width: parent.width - 12
        spacing: 1

        Text {
            objectName: "accountMenuAddress"
            width: parent.width
            leftPadding: 8
            rightPadding: 8
            topPadding: 4
            bottomPadding: 2
            text: menu.signedIn ? menu.email : "Não conectado"
            font: BrandFont.font(11, Font.Normal)
            color: ZR.panelMuted
            elide: Text.ElideRight
        }
        PanelRow {
            objectName: "accountMenuSignIn"
            visible: !menu.signedIn
            item: ({ title: "Entrar com Tessaly", icon: "person.crop.circle.badge.checkmark", enabled: true, hasChildren: false, destructive: false })
            onActivated: menu.signIn()
        }
        PanelRow {
            objectName: "accountMenuSettings"
            item: ({ title: "Ajustes", icon: "gearshape", shortcut: "Ctrl+,", enabled: true, hasChildren: false, destructive: false })
            onActivated: menu.settings("provider")
        }
        Column {
            visible: menu.showsUsage
            width: parent.width
            spacing: 5
            leftPadding: 8
            rightPadding: 8
            topPadding: 6
            bottomPadding: 6
            Item {
                width: parent.width - 16
                height: 5
                Rectangle {
                    anchors.fill: parent
                    radius: 2.5
                    color: ZR.panelStroke
                }
                Rectangle {
                    height: 5
                    radius: 2.5
                    width: Math.max(4, parent.width * menu.fraction)
                    color: menu.balance !== null && menu.balance.isLow ? ZR.panelDestructive : ZR.primary
                }
            }
            Text {
                text: menu.balance === null ? "" : menu.balance.available + " de " + menu.balance.limit + " créditos"
                      + (menu.balance.renewsOn ? " · renova " + menu.balance.renewsOn : "")
                font: BrandFont.font(11, Font.Normal)
                color: ZR.panelMuted
            }
        }
        Rectangle {
            visible: menu.showsUsage
            width: parent.width
            height: 1
            color: ZR.panelStroke
        }
        PanelRow {
            objectName: "accountMenuCredits"
            visible: menu.signedIn
            item: ({ title: "Comprar créditos", icon: "plus.circle", enabled: true, hasChildren: false, destructive: false })
            onActivated: menu.settings("credits")
        }
        PanelRow {
            objectName: "accountMenuPlan"
            visible: menu.signedIn
            item: ({ title: "Plano e uso", icon: "chart.bar", enabled: true, hasChildren: false, destructive: false })
            onActivated: menu.settings("plan")
        }
        Rectangle {
            visible: menu.signedIn
            width: parent.width
            height: 1
            color: ZR.panelStroke
        }
        PanelRow {
            objectName: "accountMenuSignOut"
            visible: menu.signedIn
            item: ({ title: "Sair", icon: "rectangle.portrait.and.arrow.right", enabled: true, hasChildren: false, destructive: false })
            onActivated: menu.signOut()
        }
    }
}
