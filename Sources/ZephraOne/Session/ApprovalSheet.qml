import QtQuick
import QtQuick.Controls
import Zephra
import ZephraServices

// The agent asks to use a tool: what it will do and why, with deny, allow
// once and, when the request carries a rule, allow for the session or
// always. Answers once per request; the owner removes the card.
FocusScope {
    id: card
    // {id, tool, detail, displayDetail, reason, unsandboxed, sessionRule}
    property var request: ({})
    property bool inline: true
    // function(allow); the two below are offered only when given.
    property var decide: null
    property var allowForSession: null
    property var allowAlways: null

    property bool answered: false
    // The whole detail instead of its first 4,000 characters.
    property bool showAll: false
    readonly property string rule: request.sessionRule || ""
    readonly property string fullDetail: request.detail || ""
    readonly property string shortDetail: request.displayDetail !== undefined && request.displayDetail !== null
        ? request.displayDetail : fullDetail
    readonly property bool isCut: shortDetail !== fullDetail
    readonly property bool offersMore: inline && (allowForSession !== null || allowAlways !== null)
    readonly property real padding: inline ? 18 : 24

    implicitWidth: inline ? 780 : 480
    width: inline ? implicitWidth : 480
    implicitHeight: stack.implicitHeight + padding * 2
    focus: true
    Accessible.role: Accessible.Dialog
    Accessible.name: "Pedido de permissão para " + (request.tool || "")

    onRequestChanged: { answered = false; showAll = false }
    Component.onCompleted: forceActiveFocus()

    function answer(action) {
        if (answered || typeof action !== "function")
            return
        answered = true
        action()
    }
    function allow() { answer(() => card.decide(true)) }
    function deny() { answer(() => card.decide(false)) }

    Keys.onEscapePressed: event => { card.deny(); event.accepted = true }
    // Inline, Ctrl+Return allows (Return alone belongs to the composer); as
    // a sheet, Return.
    Keys.onPressed: event => {
        if (event.key !== Qt.Key_Return && event.key !== Qt.Key_Enter)
            return
        if (card.inline && !(event.modifiers & Qt.ControlModifier))
            return
        card.allow()
        event.accepted = true
    }

    Rectangle {
        anchors.fill: parent
        radius: card.inline ? 18 : 0
        color: card.inline ? Qt.rgba(ZR.background.r, ZR.background.g, ZR.background.b, 0.6) : ZR.background
        Rectangle {
            visible: card.inline
            anchors.fill: parent
            radius: 18
            color: ZR.glassStrong
            border.width: 1.5
            border.color: Qt.rgba(ZR.ring.r, ZR.ring.g, ZR.ring.b, ZR.ring.a * 0.45)
        }
    }

    Column {
        id: stack
        x: card.padding
        y: card.padding
        width: card.width - card.padding * 2
        spacing: 14

        Row {
            spacing: 12
            width: parent.width
            Rectangle {
                width: 38
                height: 38
                radius: 19
                color: ZR.secondaryTint
                Icon { anchors.centerIn: parent; name: "lock.shield.fill"; size: 16; color: ZR.link }
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width - 50
                text: "Permitir " + (card.request.tool || "") + "?"
                font: BrandFont.font(17, Font.DemiBold)
                color: ZR.ink
                wrapMode: Text.Wrap
            }
        }

        Rectangle {
            visible: !!card.request.unsandboxed
            width: parent.width
            height: warning.implicitHeight + 24
            radius: 12
            color: Qt.rgba(ZR.amber.r, ZR.amber.g, ZR.amber.b, 0.16)
            Row {
                id: warning
                x: 12
                y: 12
                width: parent.width - 24
                spacing: 8
                Icon { name: "exclamationmark.triangle.fill"; size: 13; color: ZR.warning }
                Text {
                    width: parent.width - 21
                    text: "Este comando pede para rodar fora do sandbox: ele pode alterar arquivos em qualquer lugar onde você pode."
                    font: BrandFont.font(12.5, Font.DemiBold)
                    color: ZR.warning
                    wrapMode: Text.Wrap
                }
            }
        }

        Rectangle {
            id: detailBox
            visible: card.fullDetail !== ""
            width: parent.width
            height: Math.min(card.inline ? 180 : 280, detailText.implicitHeight + 24)
            radius: 12
            color: ZR.secondaryTint
            border.width: 1
            border.color: ZR.border
            ZRScroll {
                id: detailScroll
                anchors.fill: parent
                anchors.margins: 1
                TextEdit {
                    id: detailText
                    x: 11
                    y: 11
                    width: detailScroll.width - 22
                    // Control and direction characters are shown, so what is
                    // read is what runs.
                    text: Transcript.visibleCommand(card.showAll ? card.fullDetail : card.shortDetail)
                    textFormat: TextEdit.PlainText
                    readOnly: true
                    selectByMouse: true
                    wrapMode: TextEdit.WrapAnywhere
                    font.family: "monospace"
                    font.pixelSize: 13
                    color: ZR.ink
                }
            }
        }
        Text {
            objectName: "showAll"
            visible: card.isCut
            text: card.showAll ? "Mostrar só o começo" : "Mostrar tudo (" + card.fullDetail.length + " caracteres)"
            font: BrandFont.font(12, Font.DemiBold)
            color: ZR.link
            Accessible.role: Accessible.Button
            Accessible.name: text
            MouseArea { anchors.fill: parent; cursorShape: Qt.PointingHandCursor; onClicked: card.showAll = !card.showAll }
        }

        Text {
            visible: text !== ""
            width: parent.width
            text: card.request.reason || ""
            font: BrandFont.font(12.5)
            color: ZR.inkMuted
            wrapMode: Text.Wrap
        }

        Row {
            anchors.right: parent.right
            spacing: 10
            ZRButton {
                objectName: "deny"
                text: "Negar"
                style: "soft"
                enabled: !card.answered
                onClicked: card.deny()
                ToolTip.text: "Negar (esc)"
                ToolTip.visible: hovered
                ToolTip.delay: 700
            }
            ZRButton {
                id: more
                objectName: "more"
                visible: card.offersMore
                text: "Permitir mais…"
                style: "soft"
                enabled: !card.answered
                ToolTip.text: "Permitir “" + card.rule + "” sem perguntar de novo"
                ToolTip.visible: hovered
                ToolTip.delay: 700
                onClicked: {
                    const items = []
                    if (card.allowForSession !== null)
                        items.push({ title: "Permitir nesta sessão", action: () => card.answer(card.allowForSession) })
                    if (card.allowAlways !== null)
                        items.push({ title: "Sempre permitir “" + card.rule + "”", action: () => card.answer(card.allowAlways) })
                    const origin = more.mapToItem(null, 0, more.height + 4)
                    Bridge.showMenu(origin.x, origin.y, null, items)
                }
            }
            ZRButton {
                objectName: "allow"
                text: "Permitir"
                style: "primary"
                enabled: !card.answered
                onClicked: card.allow()
                ToolTip.text: card.inline ? "Permitir (Ctrl+↩)" : ""
                ToolTip.visible: hovered && card.inline
                ToolTip.delay: 700
            }
        }
    }
}
