import QtQuick
import Zephra

// One line of a diff: its mark and text on the line's tint.
Rectangle {
    id: root
    // {kind: "context"|"removed"|"added", text}
    property var line: ({})
    readonly property string kind: line.kind || "context"

    implicitHeight: label.implicitHeight + 3
    implicitWidth: label.implicitWidth + 36
    color: kind === "removed" ? Qt.rgba(ZR.destructive.r, ZR.destructive.g, ZR.destructive.b, 0.1)
        : kind === "added" ? Qt.rgba(ZR.success.r, ZR.success.g, ZR.success.b, 0.12) : "transparent"

    Text {
        id: mark
        x: 10
        y: 1.5
        text: root.kind === "added" ? "+" : root.kind === "removed" ? "−" : " "
        font.family: "monospace"
        font.pixelSize: 12
        color: root.kind === "added" ? ZR.success : root.kind === "removed" ? ZR.destructive : ZR.inkMuted
    }
    TextEdit {
        id: label
        x: 26
        y: 1.5
        text: root.line.text ? root.line.text : " "
        textFormat: TextEdit.PlainText
        readOnly: true
        selectByMouse: true
        font.family: "monospace"
        font.pixelSize: 12
        color: ZR.ink
    }
}
