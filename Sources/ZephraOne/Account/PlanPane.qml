import QtQuick
import Zephra

// The settings pane "Plano e uso": the plan, its renewal and guarantee, a
// billing alert, the month's usage per category, and the ways on: the site's
// account page inside the pane, or the credits pane. `pane` is the
// PlanPaneModel (or a fixture's map of its values).
Item {
    id: root
    property var pane: ({})
    signal openSettings(string pane)

    implicitWidth: 560
    implicitHeight: column.implicitHeight

    readonly property var summary: pane.summary && pane.summary.usage !== undefined ? pane.summary : null
    readonly property string errorMessage: pane.errorMessage || ""
    readonly property string page: pane.page || ""

    function call(name, argument) {
        if (root.pane[name])
            root.pane[name](argument)
    }

    Column {
        id: column
        width: parent.width
        spacing: 16

        // The site's account page.
        PlanCard {
            visible: root.page.length > 0
            title: "Sua conta no site"
            Column {
                width: parent.width
                spacing: 10
                Item {
                    width: parent.width
                    height: closeButton.height
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        width: parent.width - closeButton.width - 12
                        wrapMode: Text.Wrap
                        text: "Mudanças de plano valem assim que o pagamento for confirmado."
                        font: BrandFont.font(12.5, Font.Normal)
                        color: ZR.inkMuted
                    }
                    ZRButton {
                        id: closeButton
                        anchors.right: parent.right
                        style: "soft"
                        text: "Fechar"
                        onClicked: root.call("closePage")
                    }
                }
                Loader {
                    id: site
                    width: parent.width
                    height: 600
                    active: root.page.length > 0 && !ZR.snapshot
                    // The site view belongs to the shell; it ends the site's
                    // web session when it goes.
                    sourceComponent: Component {
                        Item {
                            Component.onCompleted: {
                                try {
                                    Qt.createQmlObject("import Zephra\nSiteWebView { anchors.fill: parent; accountWindow: true }", this)
                                        .url = root.page
                                } catch (error) {
                                }
                            }
                        }
                    }
                }
            }
        }

        PlanCard {
            visible: root.page.length === 0 && root.summary !== null
            title: "Plano"
            Column {
                width: parent.width
                spacing: 10
                Row {
                    spacing: 10
                    Text {
                        text: root.summary && root.summary.planName ? root.summary.planName : "Sem plano ativo"
                        font: BrandFont.font(22, Font.Bold)
                        color: ZR.ink
                    }
                    Rectangle {
                        visible: root.summary !== null && root.summary.unlimited === true
                        anchors.verticalCenter: parent.verticalCenter
                        width: badge.implicitWidth + 16
                        height: badge.implicitHeight + 6
                        radius: height / 2
                        color: Qt.rgba(ZR.success.r, ZR.success.g, ZR.success.b, 0.12)
                        Text {
                            id: badge
                            anchors.centerIn: parent
                            text: "Sem limite"
                            font: BrandFont.font(11, Font.DemiBold)
                            color: ZR.success
                        }
                    }
                }
                Text {
                    visible: root.summary !== null && !!root.summary.renewsOn
                    text: "Renova em " + (root.summary && root.summary.renewsOn ? root.summary.renewsOn : "")
                    font: BrandFont.font(12.5, Font.Normal)
                    color: ZR.inkMuted
                }
                Text {
                    visible: root.summary !== null && !!root.summary.email
                    text: root.summary && root.summary.email ? root.summary.email : ""
                    font: BrandFont.font(12.5, Font.Normal)
                    color: ZR.inkMuted
                }
                Text {
                    visible: root.summary !== null && root.summary.inGuarantee === true
                    width: parent.width
                    wrapMode: Text.Wrap
                    text: "Você está nos 7 dias de garantia: pacotes extras ficam disponíveis depois dela."
                    font: BrandFont.font(12, Font.Normal)
                    color: ZR.inkMuted
                }
                Row {
                    visible: root.summary !== null && !!root.summary.billingAlert
                    spacing: 6
                    Icon { name: "exclamationmark.triangle.fill"; size: 12.5; color: ZR.warning; anchors.verticalCenter: parent.verticalCenter }
                    Text {
                        text: root.summary && root.summary.billingAlert ? root.summary.billingAlert : ""
                        font: BrandFont.font(12.5, Font.Normal)
                        color: ZR.warning
                    }
                }
                Row {
                    spacing: 8
                    topPadding: 4
                    ZRButton {
                        text: root.pane.opening ? "…" : "Mudar de plano"
                        enabled: !root.pane.opening
                        onClicked: root.call("open", "/conta")
                    }
                    ZRButton {
                        style: "soft"
                        text: "Comprar créditos"
                        onClicked: root.openSettings("credits")
                    }
                }
                Text {
                    visible: root.errorMessage.length > 0
                    text: root.errorMessage
                    font: BrandFont.font(12, Font.Normal)
                    color: ZR.destructive
                }
            }
        }

        PlanCard {
            visible: root.page.length === 0 && root.summary !== null && root.summary.usage.length > 0
            title: "Uso do mês"
            Column {
                width: parent.width
                spacing: 12
                Repeater {
                    model: root.summary ? root.summary.usage : []
                    delegate: Column {
                        required property var modelData
                        width: parent.width
                        spacing: 5
                        readonly property bool unlimited: root.summary.unlimited === true
                        readonly property real fraction: Math.max(0, Math.min(1, modelData.fractionLeft))
                        Item {
                            width: parent.width
                            height: lineLabel.implicitHeight
                            Text {
                                id: lineLabel
                                text: modelData.label
                                font: BrandFont.font(13, Font.Medium)
                                color: ZR.ink
                            }
                            Text {
                                anchors.right: parent.right
                                text: parent.parent.unlimited ? "Sem limite"
                                    : Number(modelData.available).toLocaleString(Qt.locale(), "f", 0) + " de "
                                      + Number(modelData.limit).toLocaleString(Qt.locale(), "f", 0)
                                font: BrandFont.font(12, Font.Normal)
                                color: ZR.inkMuted
                            }
                        }
                        Item {
                            visible: !parent.unlimited && modelData.limit >= 1
                            width: parent.width
                            height: 6
                            Rectangle { anchors.fill: parent; radius: 3; color: ZR.secondaryTint }
                            Rectangle {
                                height: 6
                                radius: 3
                                width: Math.max(4, parent.width * parent.parent.fraction)
                                color: parent.parent.fraction < 0.1 ? ZR.destructive : ZR.primary
                            }
                        }
                    }
                }
            }
        }

        PlanCard {
            visible: root.page.length === 0 && root.summary === null && root.pane.hasAccess !== true
            title: "Plano e uso"
            Text {
                text: "Entre na conta Tessaly para ver seu plano."
                font: BrandFont.font(12.5, Font.Normal)
                color: ZR.inkMuted
            }
        }

        PlanCard {
            visible: root.page.length === 0 && root.summary === null && root.pane.hasAccess === true
                     && root.errorMessage.length > 0
            title: "Plano e uso"
            Item {
                width: parent.width
                height: retry.height
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: root.errorMessage
                    font: BrandFont.font(12.5, Font.Normal)
                    color: ZR.inkMuted
                }
                ZRButton {
                    id: retry
                    anchors.right: parent.right
                    style: "soft"
                    text: "Tentar de novo"
                    onClicked: root.call("load")
                }
            }
        }

        QuietDots {
            visible: root.page.length === 0 && root.summary === null && root.pane.hasAccess === true
                     && root.errorMessage.length === 0
            anchors.horizontalCenter: parent.horizontalCenter
            color: ZR.link
            size: 6
            topPadding: 30
            bottomPadding: 30
        }
    }
}
