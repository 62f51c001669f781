import QtQuick
import QtQuick.Controls
import Zephra
import ZephraServices

// Copies `text` to the clipboard, says so with a toast, and shows "Copiado"
// in place of its label until 2.5 s after the last click.
Item {
    id: button
    property string text
    property bool onDark: false
    property string title: "Copiar"
    property bool copied: false

    implicitWidth: row.implicitWidth
    implicitHeight: Math.max(18, row.implicitHeight)
    Accessible.role: Accessible.Button
    Accessible.name: copied ? "Copiado" : title

    // The text of the last click while its feedback shows: the feedback is
    // for that text, not for another this button is given meanwhile.
    property var copiedText: null
    onTextChanged: {
        if (copiedText !== null && text !== copiedText) {
            reset.stop()
            copied = false
            copiedText = null
        }
    }

    readonly property color tint: onDark ? (copied ? ZR.panelSuccess : ZR.panelMuted) : (copied ? ZR.success : ZR.link)

    Row {
        id: row
        anchors.verticalCenter: parent.verticalCenter
        spacing: 4
        Icon { name: button.copied ? "checkmark" : "doc.on.doc"; size: 11.5; color: button.tint; anchors.verticalCenter: parent.verticalCenter }
        Text { text: button.copied ? "Copiado" : button.title; font: BrandFont.font(11.5, Font.DemiBold); color: button.tint }
    }

    Timer {
        id: reset
        interval: 2500
        onTriggered: {
            button.copied = false
            button.copiedText = null
        }
    }

    function copy() {
        Transcript.copyText(button.text)
        copied = true
        copiedText = button.text
        ZROverlays.show("Copiado", "checkmark.circle.fill")
        reset.restart() // a new click starts the wait again
    }

    MouseArea {
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        hoverEnabled: true
        onClicked: button.copy()
        ToolTip.text: "Copiar para a área de transferência"
        ToolTip.visible: containsMouse
        ToolTip.delay: 700
    }
}
