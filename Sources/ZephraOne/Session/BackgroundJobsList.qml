import QtQuick
import Zephra

// The session's background commands with their state; running ones can be stopped.
Column {
    id: list
    // [{id, title, command, statusText, canStop, isFailure}]
    property var jobs: []
    signal stop(string id)

    width: 360
    padding: 16
    spacing: 10
    Text { text: "Em segundo plano"; font: BrandFont.font(13.5, Font.DemiBold); color: ZR.ink }
    Repeater {
        model: list.jobs
        HeaderListRow {
            required property var modelData
            width: 328
            button: modelData.canStop ? "Parar" : ""
            onPressed: list.stop(modelData.id)
            Text { width: parent.width; text: modelData.title; font: BrandFont.font(12.5, Font.DemiBold); color: ZR.ink; elide: Text.ElideRight }
            Text { width: parent.width; text: modelData.command; font.family: "monospace"; font.pixelSize: 12; color: ZR.inkMuted; elide: Text.ElideMiddle }
            Text {
                text: modelData.statusText
                font: BrandFont.font(12, Font.DemiBold)
                color: modelData.canStop ? ZR.success : modelData.isFailure ? ZR.destructive : ZR.inkMuted
            }
        }
    }
    Text { width: 328; text: "Todos são parados quando a sessão fecha."; font: BrandFont.font(11.5); color: ZR.inkMuted; wrapMode: Text.Wrap }
}
