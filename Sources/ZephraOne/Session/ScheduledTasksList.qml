import QtQuick
import Zephra

// The session's scheduled prompts, each with a cancel button.
Column {
    id: list
    // [{id, title, scheduleText, nextText}]
    property var tasks: []
    signal remove(string id)

    width: 360
    padding: 16
    spacing: 10
    Text { text: "Agendadas"; font: BrandFont.font(13.5, Font.DemiBold); color: ZR.ink }
    Repeater {
        model: list.tasks
        HeaderListRow {
            required property var modelData
            width: 328
            button: "Cancelar"
            onPressed: list.remove(modelData.id)
            Text { width: parent.width; text: modelData.title; font: BrandFont.font(12.5, Font.DemiBold); color: ZR.ink; wrapMode: Text.Wrap; maximumLineCount: 2; elide: Text.ElideRight }
            Text { width: parent.width; text: modelData.scheduleText; font: BrandFont.font(12); color: ZR.inkMuted; elide: Text.ElideRight }
            Text { text: modelData.nextText; font: BrandFont.font(12, Font.DemiBold); color: ZR.link }
        }
    }
    Text {
        width: 328
        text: "Rodam quando a sessão está livre e voltam quando este projeto é reaberto. As recorrentes valem por 7 dias."
        font: BrandFont.font(11.5)
        color: ZR.inkMuted
        wrapMode: Text.Wrap
    }
}
