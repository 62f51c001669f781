import QtQuick
import Zephra

// The question before quitting while terminal commands run: "Sair" (the
// default, Return) closes every terminal and quits; "Cancelar" (Escape)
// keeps everything running. Shown while `delegate.asking`; the question
// brings its window forward (it may be hidden behind the tray icon, or
// behind a session's own window), since every other quit waits for the answer.
Item {
    id: alert
    property var delegate
    readonly property bool shown: !!delegate && delegate.asking

    anchors.fill: parent
    visible: shown
    z: 1000
    onShownChanged: {
        if (!shown)
            return
        const window = alert.Window.window
        if (window && !ZR.snapshot) {
            window.show()
            window.raise()
            window.requestActivate()
        }
        card.forceActiveFocus()
    }

    Rectangle {
        anchors.fill: parent
        color: "#000000"
        opacity: 0.25
        MouseArea { anchors.fill: parent }
    }

    FocusScope {
        id: card
        anchors.centerIn: parent
        width: 380
        height: column.implicitHeight + 44
        Accessible.role: Accessible.AlertMessage
        Accessible.name: alert.delegate ? alert.delegate.questionText : ""
        Keys.onEscapePressed: alert.delegate.answer(false)
        Keys.onReturnPressed: alert.delegate.answer(true)
        Keys.onEnterPressed: alert.delegate.answer(true)

        SoftShadow {
            anchors.fill: parent
            color: ZR.shadowPanel
            radius: 30
            offsetY: 12
            cornerRadius: 18
        }
        Rectangle {
            anchors.fill: parent
            radius: 18
            color: ZR.surface
            border.width: 1
            border.color: ZR.border
        }
        Column {
            id: column
            x: 22
            y: 22
            width: parent.width - 44
            spacing: 8
            Text {
                objectName: "quitQuestion"
                width: parent.width
                text: alert.delegate ? alert.delegate.questionText : ""
                font: BrandFont.font(15, Font.DemiBold)
                color: ZR.ink
                wrapMode: Text.Wrap
            }
            Text {
                width: parent.width
                text: alert.delegate ? alert.delegate.informativeText : ""
                font: BrandFont.font(13, Font.Normal)
                color: ZR.inkMuted
                wrapMode: Text.Wrap
            }
            Item { width: 1; height: 8 }
            Row {
                anchors.right: parent.right
                spacing: 8
                ZRButton {
                    objectName: "cancelButton"
                    style: "soft"
                    small: true
                    text: "Cancelar"
                    ZRToolTip { text: "Cancelar (esc)"; shown: parent.hovered }
                    onClicked: alert.delegate.answer(false)
                }
                ZRButton {
                    objectName: "quitButton"
                    small: true
                    text: "Sair"
                    ZRToolTip { text: "Sair (↩)"; shown: parent.hovered }
                    onClicked: alert.delegate.answer(true)
                }
            }
        }
    }
}
